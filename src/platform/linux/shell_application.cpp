/*
 * Defines a GtkApplication subclass whose startup handler first calls a stored hook with its data,
 * then chains to GtkApplication's own startup. shell_application_new stores the hook and data
 * right after construction, which is early enough because GApplication emits startup only later,
 * when the application registers.
 */
#include "platform/linux/shell_application.hpp"

namespace glimmora::platform::linux_host {

namespace {

struct ShellApplication {
  GtkApplication parent;
  StartupHook hook;
  gpointer hook_data;
};

struct ShellApplicationClass {
  GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(ShellApplication, shell_application, GTK_TYPE_APPLICATION)

void shell_application_startup(GApplication* app) {
  auto* self = reinterpret_cast<ShellApplication*>(app);
  // A null hook is skipped, so the instance then starts like a plain GtkApplication.
  if (self->hook) self->hook(app, self->hook_data);
  G_APPLICATION_CLASS(shell_application_parent_class)->startup(app);
}

void shell_application_class_init(ShellApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->startup = shell_application_startup;
}

void shell_application_init(ShellApplication* self) {
  self->hook = nullptr;
  self->hook_data = nullptr;
}

}  // namespace

GtkApplication* shell_application_new(const char* id, GApplicationFlags flags, StartupHook hook, gpointer data) {
  auto* app = static_cast<ShellApplication*>(
      g_object_new(shell_application_get_type(), "application-id", id, "flags", flags, nullptr));
  app->hook = hook;
  app->hook_data = data;
  return GTK_APPLICATION(app);
}

}  // namespace glimmora::platform::linux_host
