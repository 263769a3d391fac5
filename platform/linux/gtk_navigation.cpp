// Where a view may go: no new windows, the page with the bridge stays in its
// own folder, and a remote page on the origins it was given.
#include <algorithm>

#include "net/url.h"
#include "platform/linux/gtk_parts.h"

namespace brindlo::platform::gtk {

// Whole origins are compared for equality, so neither a prefix nor a parent domain gets through.
// Once a list exists, an address with no origin is refused.
bool GtkWindowHandle::may_show(const std::string& uri) const {
  if (options_.allowed_origins.empty() || uri == "about:blank") return true;
  const auto origin = net::origin_of(uri);
  return origin && std::find(options_.allowed_origins.begin(), options_.allowed_origins.end(), *origin) !=
                       options_.allowed_origins.end();
}

gboolean GtkWindowHandle::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  // TRUE tells WebKit that the decision was taken here; FALSE leaves it to WebKit's default
  // handling, which lets a navigation go ahead.
  auto* self = static_cast<GtkWindowHandle*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Decisions about a response, such as whether its type can be shown, stay with WebKit.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!self->allowed_prefix_.empty()) {
    // The page with the bridge never leaves its own folder.
    if (uri.rfind(self->allowed_prefix_, 0) == 0 || uri == "about:blank") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (self->may_show(uri)) return FALSE;
  // A redirect or a script's navigation elsewhere is dropped; a link the
  // user follows opens in the browser, outside this window.
  webkit_policy_decision_ignore(decision);
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const auto parts = net::parse_url(uri);
  // Only web addresses are handed on: a clicked mailto: link is dropped like a redirect.
  if (link && parts && (parts->scheme == "https" || parts->scheme == "http") && self->options_.on_external_link) {
    self->options_.on_external_link(uri);
  }
  return TRUE;
}

void GtkWindowHandle::watch_remote(WebKitUserContentManager* content) {
  // With nobody listening the channel is not registered at all, so scripts in the apart world find
  // no handler to post to.
  if (!options_.on_apart_message) return;
  compat::register_world_handler(content, kApartChannel, kApartWorld);
  g_signal_connect(content, (std::string("script-message-received::") + kApartChannel).c_str(),
                   G_CALLBACK(on_apart_message), this);
}

void GtkWindowHandle::on_apart_message(WebKitUserContentManager*, compat::MessageArgument message, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  JSCValue* value = compat::message_value(message);
  // Messages that are not strings are dropped without an answer.
  if (jsc_value_is_string(value)) self->options_.on_apart_message(take_string(jsc_value_to_string(value)));
}

void GtkWindowHandle::on_resource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request,
                                  gpointer data) {
  const char* method = webkit_uri_request_get_http_method(request);
  // Only requests with a method other than GET are reported, so ordinary page and image loads cost
  // no extra handler.
  if (method == nullptr || std::string(method) == "GET") return;
  // The handle outlives its view's resources; the method goes along.
  g_object_set_data_full(G_OBJECT(resource), "brindlo-method", g_strdup(method), g_free);
  g_signal_connect(resource, "finished", G_CALLBACK(+[](WebKitWebResource* finished, gpointer handle) {
                     auto* self = static_cast<GtkWindowHandle*>(handle);
                     // on_destroy clears view_, so a request that finishes after the window has
                     // closed is not reported.
                     if (self->view_ == nullptr || !self->options_.on_response) return;
                     WebKitURIResponse* response = webkit_web_resource_get_response(finished);
                     const auto* kept =
                         static_cast<const char*>(g_object_get_data(G_OBJECT(finished), "brindlo-method"));
                     const char* uri = webkit_web_resource_get_uri(finished);
                     // A POST answered with 201 reports "POST", its address and 201. One that
                     // fails before a response arrives still finishes, and reports status 0.
                     self->options_.on_response(
                         kept != nullptr ? kept : "", uri != nullptr ? uri : "",
                         response != nullptr ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0);
                   }),
                   data);
}

}  // namespace brindlo::platform::gtk
