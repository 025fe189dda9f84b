// The watermark text over the whole page; it comes back whenever the page removes it.
(function () {
  if (window._kembraWatermarkAdded) return;
  window._kembraWatermarkAdded = true;

  var text = '{{watermark}}';

  function addWatermark() {
    if (document.getElementById('kembra-watermark')) return;
    var mark = document.createElement('div');
    mark.id = 'kembra-watermark';
    mark.textContent = text;
    mark.setAttribute('style', 'position:fixed;top:0;left:0;width:100%;height:100%;pointer-events:none;' +
      'z-index:2147483646;opacity:0.15;display:flex;align-items:center;justify-content:center;font-size:3vw;' +
      'color:red;transform:rotate(-30deg);font-family:Arial,sans-serif;font-weight:bold;');
    (document.body || document.documentElement).appendChild(mark);
  }

  function keepAlive() {
    new MutationObserver(function () {
      if (document.body && !document.getElementById('kembra-watermark')) addWatermark();
    }).observe(document.documentElement, { childList: true, subtree: true });
  }

  function start() {
    addWatermark();
    keepAlive();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();
