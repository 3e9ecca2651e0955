#pragma once
// The page bridge's two injected scripts.
//
// The main-world script runs with the page and defines window.glimmora
// (invoke, listen, mediaUrl) and the promise-returning window.confirm. It
// cannot reach native code itself: it dispatches a DOM event carrying a JSON
// text. The isolated-world script, which page scripts cannot see, owns the
// script message handler; it adds the frame's true origin and whether it is
// the top frame, calls the handler, and answers with another DOM event.
// Strings cross between the worlds; objects would not.
namespace glimmora::platform::linux_host {

extern const char* const kBridgeMainWorldScript;
extern const char* const kBridgeIsolatedWorldScript;

// DOM event names shared by both scripts and the native side.
inline constexpr const char* kBridgeEventName = "glimmora-bridge-event";

}  // namespace glimmora::platform::linux_host
