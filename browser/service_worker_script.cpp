#include "browser/service_worker_script.h"

// Runs before any script of the page, in every frame, so it must never throw into the page (a sandboxed frame throws
// on merely reading navigator.serviceWorker) and must leave no global behind: one strict function expression, every
// step under its own try. Promise is taken before the page can replace it, so register() always hands back a native,
// already resolved promise. The substitute registration carries the members pages usually touch right after
// register(), so their follow-up code does not fail on it either.
std::wstring BuildServiceWorkerBlockScript() {
    return LR"js((function () {
  'use strict';
  try {
    var nav = window.navigator;
    var container = nav && nav.serviceWorker;
    if (!container) {
      return;
    }
    var NativePromise = Promise;
    var ignore = function () {};
    try {
      container.getRegistrations().then(function (registrations) {
        for (var i = 0; i < registrations.length; i++) {
          try {
            registrations[i].unregister().then(null, ignore);
          } catch (e) {}
        }
      }, ignore);
    } catch (e) {}
    var register = function () {
      return NativePromise.resolve({
        installing: null,
        waiting: null,
        active: null,
        addEventListener: ignore,
        removeEventListener: ignore,
        unregister: function () {
          return NativePromise.resolve(true);
        },
        update: function () {
          return NativePromise.resolve();
        }
      });
    };
    try {
      Object.defineProperty(container, 'register', {value: register, writable: true, configurable: true});
    } catch (e) {
      container.register = register;
    }
  } catch (e) {}
})();
)js";
}
