#include "platform/linux/secret_store_libsecret.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

#include "auth/bounded_store.hpp"
#include "platform/linux/glib_handles.hpp"

namespace glimmora::platform {
namespace {

// Match on the attributes only, not on the schema name, so items written by
// other tools with the same service and account are found too.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

using linux_host::g_error_ptr;
using linux_host::g_handle;
using linux_host::g_hash_table_ptr;
using linux_host::g_object_ptr;
using ErrorPtr = g_error_ptr;
using ServicePtr = g_object_ptr<SecretService>;
using AttributesPtr = g_hash_table_ptr;
using ItemList = g_handle<GList, free_items>;
using ValuePtr = g_handle<SecretValue, secret_value_unref>;

// A locked collection or refused access means the store cannot be used right
// now; everything else (no bus, no Secret Service, D-Bus errors) is a
// failure of the platform.
Error to_error(GError* raw) {
  ErrorPtr error(raw);
  if (g_dbus_error_is_remote_error(error.get())) g_dbus_error_strip_remote_error(error.get());
  const std::string message = error->message ? error->message : "unknown error";
  const bool no_access = (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
                         (error->domain == G_DBUS_ERROR &&
                          (error->code == G_DBUS_ERROR_ACCESS_DENIED || error->code == G_DBUS_ERROR_AUTH_FAILED)) ||
                         (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_PERMISSION_DENIED);
  return no_access ? auth::no_access(message) : auth::platform_failure(message);
}

constexpr std::string_view kLockedText = "the collection holding the item is locked";

AttributesPtr attributes(const std::string& service, const std::string& account) {
  // The table borrows the strings; they outlive every call that uses it.
  AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

// The process-wide Secret Service connection (libsecret keeps one and makes
// it again after a failure), with a session for moving secrets.
Result<ServicePtr> connect(GCancellable* cancel) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &error);
  if (!service) return std::unexpected(error ? to_error(error) : auth::platform_failure("no Secret Service"));
  return ServicePtr(service);
}

// Items for the entry. A locked item makes the service ask the user to unlock
// it (when a prompter is available); one still locked afterwards stays in the
// list, locked.
Result<ItemList> search(SecretService* service, const std::string& s, const std::string& a, int flags,
                        GCancellable* cancel) {
  auto attrs = attributes(s, a);
  GError* error = nullptr;
  GList* found = secret_service_search_sync(
      service, schema(), attrs.get(), static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK), cancel, &error);
  ItemList items(found);
  if (error) return std::unexpected(to_error(error));
  return items;
}

class LibsecretStore final : public auth::CredentialStore {
 public:
  void interrupt() override {
    std::lock_guard lock(cancel_mutex_);
    if (current_) g_cancellable_cancel(current_.get());
  }

  Result<std::optional<std::string>> get(std::string_view service_name, std::string_view account) override {
    auto cancel = begin_call();
    auto service = connect(cancel.get());
    if (!service) return std::unexpected(service.error());
    const std::string s(service_name), a(account);
    // Without SECRET_SEARCH_ALL the service gives one item, an unlocked one
    // when there is one.
    auto items = search(service->get(), s, a, SECRET_SEARCH_LOAD_SECRETS, cancel.get());
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::optional<std::string>();
    auto* item = SECRET_ITEM(items->get()->data);
    if (secret_item_get_locked(item)) return std::unexpected(auth::no_access(kLockedText));

    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
      GError* error = nullptr;
      if (!secret_item_load_secret_sync(item, cancel.get(), &error))
        return std::unexpected(error ? to_error(error)
                                     : auth::platform_failure("the item's secret could not be loaded"));
      value.reset(secret_item_get_secret(item));
      if (!value) return std::unexpected(auth::platform_failure("the item holds no secret"));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const std::string_view text(bytes, length);
    if (!auth::is_utf8(text)) return std::unexpected(auth::not_utf8());
    return std::optional<std::string>(std::string(text));
  }

  Result<void> set(std::string_view service_name, std::string_view account, std::string_view secret) override {
    auto cancel = begin_call();
    auto service = connect(cancel.get());
    if (!service) return std::unexpected(service.error());
    const std::string s(service_name), a(account);
    auto attrs = attributes(s, a);
    const std::string label = s + " (" + a + ")";
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    // Replaces the value of an item with the same attributes in the default
    // collection; asks to unlock the collection first when it is locked.
    if (!secret_service_store_sync(service->get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value.get(), cancel.get(), &error))
      return std::unexpected(error ? to_error(error) : auth::no_access(kLockedText));
    return {};
  }

  Result<bool> remove(std::string_view service_name, std::string_view account) override {
    auto cancel = begin_call();
    auto service = connect(cancel.get());
    if (!service) return std::unexpected(service.error());
    const std::string s(service_name), a(account);
    auto items = search(service->get(), s, a, SECRET_SEARCH_ALL, cancel.get());
    if (!items) return std::unexpected(items.error());
    // A locked item cannot be deleted: that is a failure, never "nothing to
    // delete" (libsecret's own clear would report the latter).
    for (GList* l = items->get(); l; l = l->next)
      if (secret_item_get_locked(SECRET_ITEM(l->data))) return std::unexpected(auth::no_access(kLockedText));
    bool removed = false;
    for (GList* l = items->get(); l; l = l->next) {
      ErrorPtr error;
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), cancel.get(), error.out())) {
        // Deleted meanwhile by someone else: nothing left to do for it.
        if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) continue;
        return std::unexpected(error ? to_error(error.release())
                                     : auth::platform_failure("the item could not be deleted"));
      }
      removed = true;
    }
    return removed;
  }

 private:
  using CancelPtr = g_object_ptr<GCancellable>;  // shared with interrupt()

  // A fresh cancellable for each call, the one interrupt() cancels.
  CancelPtr begin_call() {
    CancelPtr cancel{g_cancellable_new()};
    std::lock_guard lock(cancel_mutex_);
    current_ = cancel;
    return cancel;
  }

  std::mutex cancel_mutex_;
  CancelPtr current_;
};

}  // namespace

std::shared_ptr<auth::CredentialStore> make_credential_store() {
  return make_credential_store(auth::kStoreAnswerLimit);
}

std::shared_ptr<auth::CredentialStore> make_credential_store(std::chrono::milliseconds limit) {
  return std::make_shared<auth::BoundedStore>(std::make_shared<LibsecretStore>(), limit);
}

}  // namespace glimmora::platform
