// A full-page loading overlay from the start of the document until its load event, at most about five seconds.
(function () {
  if (window._kembraLoaderAdded) return;
  window._kembraLoaderAdded = true;

  function attach(element) {
    (document.body || document.documentElement).appendChild(element);
  }

  // Set once the time is up: a document whose DOMContentLoaded comes later is not covered at all.
  var expired = false;

  function addLoader() {
    if (expired || document.getElementById('kembra-full-loader')) return;
    var overlay = document.createElement('div');
    overlay.id = 'kembra-full-loader';
    overlay.setAttribute('style', 'position:fixed;top:0;left:0;width:100vw;height:100vh;background:#202020;' +
      'z-index:2147483647;display:flex;flex-direction:column;justify-content:center;align-items:center;' +
      'transition:opacity 0.5s ease-out;');
    var spinner = document.createElement('div');
    spinner.setAttribute('style', 'width:60px;height:60px;border:6px solid rgba(255,255,255,0.2);' +
      'border-top-color:#3498db;border-radius:50%;animation:kembra-spin 1s linear infinite;margin-bottom:20px;');
    var text = document.createElement('div');
    text.setAttribute('style', 'color:#fff;font-family:sans-serif;font-size:20px;text-align:center;');
    text.textContent = 'جاري التحميل... Loading...';
    var keyframes = document.createElement('style');
    keyframes.textContent = '@keyframes kembra-spin { to { transform: rotate(360deg); } }';
    overlay.appendChild(spinner);
    overlay.appendChild(text);
    overlay.appendChild(keyframes);
    attach(overlay);
  }

  function hideLoader() {
    var overlay = document.getElementById('kembra-full-loader');
    if (!overlay) return;
    overlay.style.opacity = '0';
    setTimeout(function () {
      if (overlay.parentNode) overlay.parentNode.removeChild(overlay);
    }, 500);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', addLoader);
  } else {
    addLoader();
  }
  window.addEventListener('load', hideLoader);
  // A page whose load event never comes (a stalled image, a long poll) must not stay covered.
  setTimeout(function () {
    expired = true;
    hideLoader();
  }, 5000);
})();
