// A floating print button; it comes back whenever the page removes it.
(function () {
  if (window._kembraPrintBtnAdded) return;
  window._kembraPrintBtnAdded = true;

  function addButton() {
    if (document.getElementById('kembra-print-btn')) return;
    var button = document.createElement('button');
    button.id = 'kembra-print-btn';
    button.innerHTML = '&#128424;';
    button.title = 'Print';
    button.setAttribute('style', 'position:fixed;bottom:24px;right:24px;width:48px;height:48px;border-radius:50%;' +
      'border:none;background:rgba(33,150,243,0.9);color:white;font-size:22px;cursor:pointer;z-index:2147483647;' +
      'display:flex;align-items:center;justify-content:center;box-shadow:0 4px 12px rgba(0,0,0,0.3);' +
      'transition:transform 0.2s,background 0.2s;');
    button.addEventListener('mouseenter', function () {
      button.style.transform = 'scale(1.1)';
      button.style.background = 'rgba(33,150,243,1)';
    });
    button.addEventListener('mouseleave', function () {
      button.style.transform = 'scale(1)';
      button.style.background = 'rgba(33,150,243,0.9)';
    });
    button.addEventListener('click', function () {
      if (window.chrome && window.chrome.webview) window.chrome.webview.postMessage('requestPrint');
    });
    (document.body || document.documentElement).appendChild(button);
  }

  function keepAlive() {
    new MutationObserver(function () {
      if (document.body && !document.getElementById('kembra-print-btn')) addButton();
    }).observe(document.documentElement, { childList: true, subtree: true });
  }

  function start() {
    addButton();
    keepAlive();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();
