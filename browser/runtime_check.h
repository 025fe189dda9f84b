#pragma once
// Makes sure a WebView2 runtime exists before any browser window: a fixed-version copy beside the executable, an
// installed one, or one installed now from the built-in installer address after the student agrees. UI thread.

// True when a runtime is available; false after the student declined or the installation failed (the boxes have
// then told the student).
bool EnsureWebView2Runtime();
