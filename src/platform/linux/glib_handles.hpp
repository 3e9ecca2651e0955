#pragma once
// Owning handles for GLib and GObject values, so no unref or free is paired
// by hand on each path:
//   g_bytes_ptr bytes{g_bytes_new(data, size)};
//   g_object_ptr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
//   g_error_ptr error;  call(..., error.out());  if (error) log(error->message);
// Header-only; needs nothing but GLib.
#include <glib-object.h>

#include <utility>

namespace glimmora::platform::linux_host {

// One owner of a value that is freed, not shared:
// g_handle<GKeyFile, g_key_file_free>.
template <class T, auto Free>
class g_handle {
 public:
  g_handle() noexcept = default;
  explicit g_handle(T* adopted) noexcept : p_(adopted) {}
  ~g_handle() { reset(); }
  g_handle(g_handle&& other) noexcept : p_(other.release()) {}
  g_handle& operator=(g_handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  g_handle(const g_handle&) = delete;
  g_handle& operator=(const g_handle&) = delete;

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  void reset(T* adopted = nullptr) noexcept {
    T* old = std::exchange(p_, adopted);
    if (old) Free(old);
  }

  // For out-parameters (GError**, gchar**): frees what is held, then hands
  // the slot to the callee.
  T** out() noexcept {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

using g_str_ptr = g_handle<gchar, g_free>;
using g_strv_ptr = g_handle<gchar*, g_strfreev>;
using g_error_ptr = g_handle<GError, g_error_free>;
using g_bytes_ptr = g_handle<GBytes, g_bytes_unref>;
using g_variant_ptr = g_handle<GVariant, g_variant_unref>;
using g_hash_table_ptr = g_handle<GHashTable, g_hash_table_unref>;

// A counted reference to a GObject (or any type with the same ref/unref
// pair). Constructing from a pointer adopts a reference the caller already
// holds (what *_new() returns); g_object_ptr<T>::ref() takes a new one.
template <class T, auto Ref = g_object_ref, auto Unref = g_object_unref>
class g_ref_ptr {
 public:
  g_ref_ptr() noexcept = default;
  explicit g_ref_ptr(T* adopted) noexcept : p_(adopted) {}
  static g_ref_ptr ref(T* borrowed) noexcept {
    if (borrowed) Ref(borrowed);
    return g_ref_ptr(borrowed);
  }
  // Floating references (fresh GInitiallyUnowned objects) become ours.
  static g_ref_ptr sink(T* floating) noexcept {
    if (floating) g_object_ref_sink(floating);
    return g_ref_ptr(floating);
  }

  ~g_ref_ptr() { reset(); }
  g_ref_ptr(const g_ref_ptr& other) noexcept : p_(other.p_) {
    if (p_) Ref(p_);
  }
  g_ref_ptr(g_ref_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  g_ref_ptr& operator=(g_ref_ptr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Hands the reference to a callee that takes ownership ("transfer full").
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  void reset(T* adopted = nullptr) noexcept {
    T* old = std::exchange(p_, adopted);
    if (old) Unref(old);
  }

  friend bool operator==(const g_ref_ptr& a, const g_ref_ptr& b) noexcept { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

template <class T>
using g_object_ptr = g_ref_ptr<T>;

}  // namespace glimmora::platform::linux_host
