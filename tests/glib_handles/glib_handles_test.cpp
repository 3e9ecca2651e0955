/*
 * Checks the GLib ownership wrappers against the real reference counts: copying adds a reference,
 * while moving, release and ref each move or add exactly one. The string, error and bytes handles
 * fill out-parameters through out(). Watch holds a weak reference, so each test can see that only
 * the last owner's drop finalizes the object.
 */
#include "platform/linux/glib_handles.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace glimmora::platform::linux_host {
namespace {

// Watches an object's life without holding a reference.
struct Watch {
  // The weak-reference callback sets gone when the object is finalized; it adds no reference, so
  // it never keeps the object alive.
  explicit Watch(GObject* o) { g_object_weak_ref(o, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &gone); }
  bool gone = false;
};

TEST(GObjectPtr, AdoptsCopiesAndUnrefsOnce) {
  g_object_ptr<GObject> a{G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))};
  Watch w(a.get());
  {
    g_object_ptr<GObject> b = a;  // a second reference
    EXPECT_EQ(a->ref_count, 2u);
    g_object_ptr<GObject> c = std::move(b);
    EXPECT_FALSE(b);
    // The move hands b's reference to c without touching the count, which stays at 2.
    EXPECT_EQ(a->ref_count, 2u);
  }
  // c drops its reference at the closing brace, bringing the count back to 1; b, moved from, had
  // nothing to drop.
  EXPECT_EQ(a->ref_count, 1u);
  EXPECT_FALSE(w.gone);
  a.reset();
  EXPECT_TRUE(w.gone);
}

TEST(GObjectPtr, RefBorrowsReleaseHandsOver) {
  GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  Watch w(raw);
  {
    // ref adds a reference of its own, so raw's original reference is untouched when borrowed goes
    // out of scope.
    auto borrowed = g_object_ptr<GObject>::ref(raw);
    EXPECT_EQ(raw->ref_count, 2u);
  }
  EXPECT_EQ(raw->ref_count, 1u);
  g_object_ptr<GObject> owner{raw};
  // release gives the pointer back without an unref, so the object lives until the caller's own
  // g_object_unref.
  GObject* handed = owner.release();
  EXPECT_FALSE(owner);
  EXPECT_FALSE(w.gone);
  g_object_unref(handed);
  EXPECT_TRUE(w.gone);
}

TEST(GObjectPtr, SinkTakesAFloatingReference) {
  // An initially unowned object starts with a floating reference; sink turns it into the one
  // reference the wrapper owns, so the count is 1, not 2.
  auto floating = g_object_ptr<GObject>::sink(G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr)));
  EXPECT_FALSE(g_object_is_floating(floating.get()));
  EXPECT_EQ(floating->ref_count, 1u);
}

TEST(GHandle, StreamOverBytesKeepsTheBytesAlive) {
  static const char data[] = "glimmora";
  g_bytes_ptr bytes{g_bytes_new_static(data, sizeof data - 1)};
  g_object_ptr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
  bytes.reset();  // the stream holds its own reference
  char buf[16] = {};
  g_error_ptr error;
  gssize n = g_input_stream_read(stream.get(), buf, sizeof buf, nullptr, error.out());
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "glimmora");
}

TEST(GHandle, OutParametersAndStrings) {
  g_error_ptr error;
  g_str_ptr contents;
  gboolean ok = g_file_get_contents("/nonexistent/glimmora", contents.out(), nullptr, error.out());
  EXPECT_FALSE(ok);
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_FALSE(contents);

  g_str_ptr s{g_strdup_printf("%s-%d", "x", 5)};
  EXPECT_STREQ(s.get(), "x-5");
  g_strv_ptr parts{g_strsplit("a,b", ",", -1)};
  EXPECT_STREQ(parts.get()[1], "b");
}

}  // namespace
}  // namespace glimmora::platform::linux_host
