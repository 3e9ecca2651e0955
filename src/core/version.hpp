#pragma once
// The application's version ("0.9.44"), set by the build (GLIMMORA_VERSION).
// It is defined alone in its own file, so a test program can link the same
// code as a second, newer version.
namespace glimmora {

const char* app_version();

}  // namespace glimmora
