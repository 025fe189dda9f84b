// Every print request of a page goes to the host's printer dialog; saving and opening files is blocked.
(function () {
  if (window._kembraPrintBlockAdded) return;
  window._kembraPrintBlockAdded = true;

  function requestPrint() {
    if (window.chrome && window.chrome.webview) window.chrome.webview.postMessage('requestPrint');
  }

  window.print = requestPrint;
  // Neither writable nor configurable: page code cannot put the browser's own print back.
  Object.defineProperty(window, 'print', { value: requestPrint, writable: false, configurable: false });

  document.addEventListener('keydown', function (e) {
    if (!e.ctrlKey && !e.metaKey) return;
    if (e.key === 'p') {
      e.preventDefault();
      e.stopImmediatePropagation();
      requestPrint();
      return;
    }
    if (e.key === 's' || (e.shiftKey && e.key === 'S') || e.key === 'o' || e.key === 'O') {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }, true);

  window.addEventListener('beforeprint', function (e) {
    e.preventDefault();
  }, true);
})();
