// The page side of the Chromium backend's web messages, run first in every document: window.chrome.webview with
// postMessage, addEventListener and removeEventListener, over a DevTools binding that only this script keeps.
(() => {
    const binding = window["@BINDING@"];
    if (typeof binding !== "function") return;
    try {
        delete window["@BINDING@"];
    } catch (e) {}
    const send = (record) => binding(JSON.stringify(record));
    const listeners = [];
    const webview = {
        postMessage(message) {
            const json = JSON.stringify(message);
            if (json === undefined) throw new TypeError("The message cannot be sent as JSON");
            send({kind: "message", json});
        },
        addEventListener(type, listener) {
            if (type === "message" && typeof listener === "function" && !listeners.includes(listener))
                listeners.push(listener);
        },
        removeEventListener(type, listener) {
            const at = listeners.indexOf(listener);
            if (type === "message" && at >= 0) listeners.splice(at, 1);
        },
    };
    // The host's messages arrive here; each listener gets a MessageEvent whose data is the message.
    Object.defineProperty(webview, "@DELIVER@", {
        value: (data) => {
            const event = new MessageEvent("message", {data});
            for (const listener of listeners.slice()) {
                try {
                    listener.call(webview, event);
                } catch (error) {
                    setTimeout(() => { throw error; });
                }
            }
        },
    });
    // Permission requests go to the host first, which answers through @PERMIT@ (id, allowed).
    const pending = new Map();
    let nextRequest = 1;
    const askHost = (permissions) => new Promise((resolve) => {
        const id = nextRequest++;
        pending.set(id, resolve);
        send({kind: "permission", id, permissions, uri: location.href});
    });
    Object.defineProperty(webview, "@PERMIT@", {
        value: (id, allowed) => {
            const resolve = pending.get(id);
            pending.delete(id);
            if (resolve) resolve(allowed);
        },
    });
    const denied = () => new DOMException("Permission denied", "NotAllowedError");
    const media = navigator.mediaDevices;
    if (media && media.getUserMedia) {
        const original = media.getUserMedia.bind(media);
        media.getUserMedia = async (constraints) => {
            const wanted = [];
            if (constraints && constraints.video) wanted.push("camera");
            if (constraints && constraints.audio) wanted.push("microphone");
            if (wanted.length && !(await askHost(wanted))) throw denied();
            return original(constraints);
        };
    }
    const geolocation = navigator.geolocation;
    if (geolocation) {
        for (const name of ["getCurrentPosition", "watchPosition"]) {
            const original = geolocation[name].bind(geolocation);
            geolocation[name] = (success, failure, options) => {
                askHost(["geolocation"]).then((allowed) => {
                    if (allowed) original(success, failure, options);
                    else if (failure) failure({code: 1, message: "User denied Geolocation"});
                });
                return 0;
            };
        }
    }
    if (window.Notification && Notification.requestPermission) {
        const original = Notification.requestPermission.bind(Notification);
        Notification.requestPermission = async () => ((await askHost(["notifications"])) ? original() : "denied");
    }
    const clipboard = navigator.clipboard;
    if (clipboard) {
        for (const name of ["read", "readText"]) {
            if (!clipboard[name]) continue;
            const original = clipboard[name].bind(clipboard);
            clipboard[name] = async () => {
                if (!(await askHost(["clipboardRead"]))) throw denied();
                return original();
            };
        }
    }
    if (!window.chrome) window.chrome = {};
    Object.defineProperty(window.chrome, "webview", {value: webview, enumerable: true});
    if (window === window.top) {
        document.addEventListener("fullscreenchange",
                                  () => send({kind: "fullscreen", value: !!document.fullscreenElement}));
    }
})();
