// The bridge's messages from the page and their replies.
#include <memory>
#include <string>

#include "platform/linux/gtk_parts.h"

namespace brindlo::platform::gtk {
namespace {

// One pending reply to a bridge message. Its WebKit objects are released on
// the UI thread whichever thread drops the last reference.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  unsigned generation;

  static std::shared_ptr<PendingReply> make(WebKitScriptMessageReply* reply, JSCContext* context, unsigned generation) {
    auto* raw =
        new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), generation};
    return {raw, [](PendingReply* pending) {
              dispatch([pending] {
                webkit_script_message_reply_unref(pending->reply);
                g_object_unref(pending->context);
                delete pending;
              });
            }};
  }

  void settle(bool ok, const std::string& payload) const {
    if (ok) {
      JSCValue* value = jsc_value_new_string(context, payload.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, payload.c_str());
    }
  }
};

}  // namespace

gboolean GtkWindowHandle::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  auto pending = PendingReply::make(reply, jsc_value_get_context(value), self->generation_);
  std::weak_ptr<GtkWindowHandle> weak = self->weak_from_this();
  self->options_.on_message(take_string(jsc_value_to_string(value)), [weak, pending](bool ok, std::string payload) {
    dispatch([weak, pending, ok, payload = std::move(payload)] {
      const auto window = weak.lock();
      // The page that asked has gone: drop the answer.
      if (!window || window->view_ == nullptr || window->generation_ != pending->generation) return;
      pending->settle(ok, payload);
    });
  });
  return TRUE;
}

}  // namespace brindlo::platform::gtk
