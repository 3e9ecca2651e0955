#pragma once
// The page bridge's two injected scripts, made for a rights table.
//
// The main-world script runs with the page and defines window.glimmora
// (invoke, listen, mediaUrl and the facilities) and routes alert and confirm
// through the bridge. It cannot reach native code itself: it dispatches a DOM
// event whose detail is a text, a JSON header line and the body after it.
//
// The isolated-world script, which page scripts cannot see, owns the script
// message handler. It decides before anything is converted or posted: only
// the top frame, and only when its security origin (self.origin: "null" for
// a sandboxed document, whatever its address) has a row in the table, may
// call the commands of its row, with arguments bounded in size and depth.
// Anything else is answered on the spot. What it posts is one text.
#include <string>
#include <string_view>
#include <vector>

#include "page/limits.hpp"
#include "page/rights.hpp"

namespace glimmora::page {

// Script world of the bridge's trusted half, and its message handler.
inline constexpr std::string_view kBridgeWorld = "glimmora-bridge";
inline constexpr std::string_view kBridgeHandler = "glimmora";

std::string main_world_script(const std::vector<Facility>& facilities);
std::string isolated_world_script(const Rights& rights, const Limits& limits);

// A script for the bridge's world that delivers an event to the page's
// listeners; `payload_json` is the payload's JSON text.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace glimmora::page
