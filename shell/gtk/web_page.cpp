/*
 * Builds a WebKit view whose page comes from the host instead of the network. newPageView() sets
 * up the context, the content manager and the settings first and starts the load last, so the
 * scheme and both message handlers exist before the page needs them. After that serve() fetches
 * files, onBridgeMessage() passes on requests and onMoveMessage() reports drags, through the one
 * PageHost pointer they share. onPolicy() keeps navigation inside the page's own root.
 */
#include "shell/gtk/web_page.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "shell/assets.h"

namespace bv {

namespace {

constexpr const char* kScheme = "brimvale";
constexpr const char* kStart = "brimvale://app/index.html";

// finish() takes a bare media type, without parameters.
std::string mimeType(const std::string& path) {
  std::string type = mediaType(path);
  // "text/html; charset=utf-8" becomes "text/html"; without a semicolon find() gives npos and the
  // whole string stays.
  return type.substr(0, type.find(';'));
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<PageHost*>(data);
  // For kStart this is "/index.html"; the leading slashes go, because asset() takes paths below
  // the root.
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::optional<std::string> body = host->asset(path);
  if (!body) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  gsize size = body->size();
  // g_bytes_new copies the data, which matters because body ends with this function while WebKit
  // may read the stream later.
  GBytes* bytes = g_bytes_new(body->data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   mimeType(path).c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The reply of one bridge message and the script context it answers into.
struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Takes over one reference to each object, which the destructor drops; a copy would drop them
  // twice, so copying is deleted.
  Reply(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {}
  Reply(const Reply&) = delete;
  ~Reply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* host = static_cast<PageHost*>(data);
  // The answer may come after this handler has returned, so the reply and its context are kept
  // alive by references. The shared_ptr is there because std::function needs a copyable closure;
  // the last copy to go releases both.
  auto r = std::make_shared<Reply>(webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  char* text = jsc_value_to_string(value);
  std::string request = text ? text : "";
  g_free(text);
  host->call(std::move(request), [r](std::string answer) {
    JSCValue* v = jsc_value_new_string(r->context, answer.c_str());
    webkit_script_message_reply_return_value(r->reply, v);
    g_object_unref(v);
  });
  // TRUE tells WebKit that the message is handled and that the reply may follow later.
  return TRUE;
}

void onMoveMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  static_cast<PageHost*>(data)->move();
}

// Only the page itself loads in the view; nothing opens new windows.
gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                  gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The slash after "app" is part of the test, so a host that merely begins with "app" does not
    // match.
    if (g_str_has_prefix(uri, "brimvale://app/"))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decisions, such as those about responses, are left to WebKit's default.
  return FALSE;
}

gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  // TRUE stops the menu from being shown.
  return TRUE;
}

// The web process ended (crash or memory kill): load the page again.
void onProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  webkit_web_view_load_uri(view, kStart);
}

}  // namespace

WebKitWebView* newPageView(PageHost* host) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, serve, host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name after "::" must equal the one registered below. Connecting first means that no
  // message can arrive before its handler is there.
  g_signal_connect(content, "script-message-with-reply-received::bridge",
                   G_CALLBACK(onBridgeMessage), host);
  g_signal_connect(content, "script-message-received::move", G_CALLBACK(onMoveMessage), host);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bridge",
                                                                         nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "move");

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "javascript-can-open-windows-automatically", FALSE, "enable-page-cache", FALSE, nullptr);
  // A small page of text and thumbnails: drawing it without GPU compositing starts sooner and
  // takes less memory and CPU, with the same pixels.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The context and the content manager can only be given at construction, hence g_object_new with
  // properties.
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  // The view holds its own references by now, so the local ones can go.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  GdkRGBA white{1, 1, 1, 1};
  webkit_web_view_set_background_color(view, &white);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onPolicy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onProcessGone), nullptr);
  webkit_web_view_load_uri(view, kStart);
  // The widget is still floating here; the container it is added to takes that reference.
  return view;
}

void runScript(WebKitWebView* view, const std::string& script) {
  // The first nullptr selects the page's own script world, so the script sees the page's globals;
  // with no callback, errors are dropped as well.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace bv
