// The init screen's floating toolbar (Home, Back, Reload, Fullscreen), draggable, its place kept per site, and a
// light loader while the next page loads.
(function () {
  if (window._kembraNavAdded) return;
  window._kembraNavAdded = true;

  function attach(element) {
    (document.body || document.documentElement).appendChild(element);
  }

  function showLoader() {
    var loader = document.getElementById('kembra-full-loader');
    if (loader) {
      loader.style.display = 'flex';
    } else {
      loader = document.createElement('div');
      loader.id = 'kembra-full-loader';
      var spinner = document.createElement('div');
      spinner.setAttribute('style', 'width:50px;height:50px;border:5px solid rgba(0,0,0,0.1);' +
        'border-top-color:#3498db;border-radius:50%;animation:kembra-spin 1s linear infinite;');
      var keyframes = document.createElement('style');
      keyframes.textContent = '@keyframes kembra-spin { to { transform: rotate(360deg); } }';
      loader.appendChild(spinner);
      loader.appendChild(keyframes);
      loader.setAttribute('style', 'position:fixed;top:0;left:0;width:100vw;height:100vh;' +
        'background:rgba(255,255,255,0.7);backdrop-filter:blur(3px);z-index:2147483647;display:flex;' +
        'justify-content:center;align-items:center;');
      attach(loader);
    }
    if (window._kembraLoaderTimeout) clearTimeout(window._kembraLoaderTimeout);
    window._kembraLoaderTimeout = setTimeout(function () {
      loader.style.display = 'none';
    }, 5000);
  }

  window.addEventListener('beforeunload', showLoader);

  window.addEventListener('keydown', function (e) {
    if ((e.ctrlKey || e.metaKey) && (e.key === 'o' || e.key === 'O')) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }, true);

  var GRIP = '<svg width="20" height="20" viewBox="0 0 24 24" fill="white" xmlns="http://www.w3.org/2000/svg">' +
    '<circle cx="9" cy="6" r="1.8"/><circle cx="15" cy="6" r="1.8"/><circle cx="9" cy="12" r="1.8"/>' +
    '<circle cx="15" cy="12" r="1.8"/><circle cx="9" cy="18" r="1.8"/><circle cx="15" cy="18" r="1.8"/></svg>';

  var BUTTONS = [
    { icon: '🏠', label: 'Home', message: 'btn_home', loader: true },
    { icon: '←', label: 'Back', message: 'btn_back', loader: true },
    { icon: '↻', label: 'Reload', message: 'btn_reload', loader: true },
    { icon: '⛶', label: 'Fullscreen', message: 'btn_fullscreen', loader: false }
  ];

  // The stored coordinate, or 20 when missing, empty or not a number.
  function storedPlace(key) {
    var value = NaN;
    try {
      value = parseFloat(localStorage.getItem(key) || '20');
    } catch (err) {
      // a page without storage shows the toolbar at the default place
    }
    return isFinite(value) ? value : 20;
  }

  // The toolbar grows by this factor about its centre while the pointer is over it.
  var OPEN_SCALE = 1.05;

  // A coordinate that keeps a box of the given size within room, also grown by OPEN_SCALE; a box larger than room
  // keeps its start in it.
  function within(value, size, room) {
    var grown = Math.ceil(size * (OPEN_SCALE - 1) / 2);
    return Math.max(grown, Math.min(value, room - size - grown));
  }

  // The part of the window the page shows, its scroll bars left out: the root's client box (the body's in quirks
  // mode).
  function viewSize() {
    var root = document.compatMode === 'BackCompat' ? document.body : document.documentElement;
    return [(root && root.clientWidth) || window.innerWidth, (root && root.clientHeight) || window.innerHeight];
  }

  function addToolbar() {
    if (document.getElementById('kembra-nav-container')) return;

    var nav = document.createElement('div');
    nav.id = 'kembra-nav-container';
    var s = nav.style;
    s.position = 'fixed';
    s.left = '0px';  // laid out with the whole view's width first, then placed
    s.top = '0px';
    s.zIndex = '2147483646';
    s.display = 'flex';
    s.gap = '10px';
    s.padding = '8px';
    s.background = 'rgba(0, 0, 0, 0.4)';
    s.backdropFilter = 'blur(10px)';
    s.borderRadius = '12px';
    s.opacity = '0.4';
    s.alignItems = 'center';
    s.boxShadow = '0 4px 6px rgba(0,0,0,0.1)';

    var handle = document.createElement('div');
    handle.innerHTML = GRIP;
    handle.style.cursor = 'grab';
    handle.style.display = 'flex';
    handle.style.alignItems = 'center';
    handle.style.opacity = '0.7';
    nav.appendChild(handle);

    var dragging = false;
    var moved = false;
    var startX = 0;
    var startY = 0;
    var startLeft = 0;
    var startTop = 0;
    nav.addEventListener('mousedown', function (e) {
      dragging = true;
      moved = false;
      startX = e.clientX;
      startY = e.clientY;
      startLeft = nav.offsetLeft;
      startTop = nav.offsetTop;
      handle.style.cursor = 'grabbing';
    });
    window.addEventListener('mousemove', function (e) {
      if (!dragging) return;
      var dx = e.clientX - startX;
      var dy = e.clientY - startY;
      if (Math.abs(dx) > 3 || Math.abs(dy) > 3) moved = true;
      place(startLeft + dx, startTop + dy);
    });
    window.addEventListener('mouseup', function () {
      if (!dragging) return;
      dragging = false;
      handle.style.cursor = 'grab';
      if (!moved) return;
      // The place the drag put it (inside the view, as every place), not its offset: the toolbar's transition may
      // still be on its way there.
      try {
        localStorage.setItem('kb_nx', String(Math.round(parseFloat(nav.style.left))));
        localStorage.setItem('kb_ny', String(Math.round(parseFloat(nav.style.top))));
      } catch (err) {
        // a page without storage keeps the toolbar where it is for this document only
      }
    });

    var buttons = [];
    var labels = [];
    BUTTONS.forEach(function (entry) {
      var button = document.createElement('button');
      var b = button.style;
      b.background = 'rgba(255, 255, 255, 0.9)';
      b.border = 'none';
      b.padding = '8px';
      b.borderRadius = '8px';
      b.fontWeight = 'bold';
      b.cursor = 'pointer';
      b.fontFamily = 'sans-serif';
      b.color = '#333';
      b.display = 'flex';
      b.alignItems = 'center';
      b.transition = 'all 0.3s ease';
      var icon = document.createElement('span');
      icon.textContent = entry.icon;
      var label = document.createElement('span');
      label.className = 'nav-text';
      label.textContent = entry.label;
      label.setAttribute('style', 'max-width:0px;opacity:0;overflow:hidden;white-space:nowrap;' +
        'transition:all 0.3s ease;margin-left:0px;');
      button.appendChild(icon);
      button.appendChild(label);
      button.addEventListener('click', function (e) {
        // The release at the end of a drag is never a press.
        if (moved) {
          e.preventDefault();
          e.stopPropagation();
          return;
        }
        if (entry.loader) showLoader();
        window.chrome.webview.postMessage(entry.message);
      });
      buttons.push(button);
      labels.push(label);
      nav.appendChild(button);
    });

    nav.addEventListener('mouseenter', function () {
      nav.style.opacity = '1';
      nav.style.transform = 'scale(' + OPEN_SCALE + ')';
      buttons.forEach(function (button) { button.style.padding = '8px 16px'; });
      labels.forEach(function (label) {
        label.style.maxWidth = '50px';
        label.style.opacity = '1';
        label.style.marginLeft = '4px';
      });
    });
    nav.addEventListener('mouseleave', function () {
      nav.style.opacity = '0.4';
      nav.style.transform = 'scale(1)';
      buttons.forEach(function (button) { button.style.padding = '8px'; });
      labels.forEach(function (label) {
        label.style.maxWidth = '0px';
        label.style.opacity = '0';
        label.style.marginLeft = '0px';
      });
    });

    // The toolbar's width with its labels open (the padding, margin and width that mouseenter gives them), as when
    // the pointer is over it: what it needs to show every button. From used widths, which a transform leaves alone;
    // a label's natural width is known to half a pixel only.
    function outerWidth(element) {
      var style = getComputedStyle(element);
      var width = parseFloat(style.width) || 0;
      if (style.boxSizing === 'border-box') return width;
      return width + (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0) +
        (parseFloat(style.borderLeftWidth) || 0) + (parseFloat(style.borderRightWidth) || 0);
    }
    function openWidth() {
      var width = outerWidth(nav);
      buttons.forEach(function (button, i) {
        var open = 32 + outerWidth(button.firstChild) + 4 + Math.min(labels[i].scrollWidth + 0.5, 50);
        width += Math.max(0, open - outerWidth(button));
      });
      return Math.ceil(width);
    }

    // Every place the toolbar takes keeps it wholly in the view, so no button is ever out of reach: a place
    // stored in a larger view (fullscreen) or at a drag released outside the view included.
    function place(left, top) {
      var view = viewSize();
      nav.style.left = within(left, openWidth(), view[0]) + 'px';
      nav.style.top = within(top, nav.offsetHeight, view[1]) + 'px';
    }

    attach(nav);
    place(storedPlace('kb_nx'), storedPlace('kb_ny'));
    // Only once placed and laid out: with the transition on, the toolbar would slide to its place from the corner.
    void nav.offsetLeft;
    s.transition = 'all 0.3s ease';
    window.addEventListener('resize', function () {
      if (nav.parentNode) place(parseFloat(nav.style.left), parseFloat(nav.style.top));
    });
  }

  function keepAlive() {
    new MutationObserver(function () {
      if (document.body && !document.getElementById('kembra-nav-container')) addToolbar();
    }).observe(document.documentElement, { childList: true, subtree: true });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', addToolbar);
  } else {
    addToolbar();
  }
  if (document.documentElement) {
    keepAlive();
  } else {
    document.addEventListener('DOMContentLoaded', keepAlive);
  }
})();
