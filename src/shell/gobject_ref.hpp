#pragma once
// Owning handles for GObjects: one reference each, dropped in the destructor, so that no code
// path can leak or double-unref a widget, a web view or a JavaScriptCore context.
//
//   auto context = GRef<WebKitWebContext>::adopt(webkit_web_context_new());   // takes the new ref
//   auto view = GRef<WebKitWebView>::retain(existing);                        // adds a ref

#include <glib-object.h>

#include <utility>

namespace pulsaran::shell {

template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* object) { return GRef(object); }
  static GRef retain(T* object) { return GRef(object == nullptr ? nullptr : static_cast<T*>(g_object_ref(object))); }

  GRef(const GRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace pulsaran::shell
