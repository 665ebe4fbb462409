// zx-webview: one web page in a window of its own, which the host embeds
// into its window (XEmbed). Started with the host's socket as descriptor 3;
// driven by lines on that socket:
//   host -> view:  "navigate <address>", "zoom <level>" (1 is 100 %)
//   view -> host:  "plug <window id>", "loaded <HTTP status>", "failed",
//                  "title" (the document's title changed)
// and the page calls of PageBridge.h.
// It ends when the socket closes. Only http and https are loaded; no context
// menu, no downloads, no new windows, no scroll bars (the page scrolls by
// the wheel and the keys), no hardware acceleration; certificates are
// checked against the system store plus the extra CA file given with
// --ca-file, never relaxed. With --data FOLDER the cookies persist in
// FOLDER/cookies.sqlite, shared by every view; without it nothing is kept.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/TlsSettings.h"
#include "PageBridge.h"

// GTK and WebKit keep process-wide caches until exit; a sanitizer build
// would count them as leaks and fail the page's process at its end.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}
#endif

namespace {

int g_fd = 3;
std::string g_pending;
bool g_failed = false;
bool g_reported = false;
bool g_retrying = false;  // a load refused for its certificate, or cancelled by the engine, is loaded again
// The last "navigate"'s address as the engine writes it (taken when its
// load starts), and whether it was loaded again after a cancellation.
std::string g_asked;
bool g_askedStarting = false, g_loadedAgain = false;
WebKitUserContentManager* g_content = nullptr;
std::vector<bridge::Name> g_names;
// A posted request: its empty document loads first, then the post runs in it.
bool g_posting = false;
bool g_postSent = false;
std::string g_postUri, g_postBody;

void Say(const std::string& line) {
  const std::string out = line + "\n";
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = write(g_fd, out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool IsWebAddress(const char* uri) {
  return uri && (g_ascii_strncasecmp(uri, "http://", 7) == 0 || g_ascii_strncasecmp(uri, "https://", 8) == 0);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) {
    if (std::exchange(g_askedStarting, false)) {
      const gchar* now = webkit_web_view_get_uri(view);
      g_asked = now ? now : "";
    }
    g_failed = false;
    g_reported = false;
    g_retrying = false;
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED || g_reported || g_retrying) return;
  if (g_posting) {
    // The reply's status is told by the post itself.
    if (!g_postSent && !g_failed) {
      g_postSent = true;
      const std::string script = bridge::PostScript(g_postBody);
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, bridge::kWorld, nullptr, nullptr, nullptr,
                                          nullptr);
    }
    return;
  }
  g_reported = true;
  if (g_failed) return;  // "failed" went already
  guint status = 0;
  if (WebKitWebResource* main = webkit_web_view_get_main_resource(view))
    if (WebKitURIResponse* response = webkit_web_resource_get_response(main))
      status = webkit_uri_response_get_status_code(response);
  Say("loaded " + std::to_string(status));
}

gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer) {
  // A load replaced by the next request has not failed: the next one reports.
  if (error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
  // On a busy machine the engine now and then cancels the request for the
  // asked address itself before any answer came (an I/O cancellation, and
  // no newer load follows): it is loaded once more before the page has
  // failed. Not a post, which may have gone out.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && event == WEBKIT_LOAD_STARTED &&
      !g_posting && !g_loadedAgain && uri && g_asked == uri) {
    zx::DebugOutput("web view: the engine cancelled the page's request; it is loaded again");
    g_loadedAgain = true;
    g_retrying = true;
    webkit_web_view_load_uri(view, uri);
    return TRUE;
  }
  if (!g_failed) {
    zx::DebugOutput(std::string("web view: the page failed: ") + (error ? error->message : "no reason given"));
    g_failed = true;
    Say("failed");
  }
  return TRUE;  // no error page
}

// The engine checks certificates against the system store only. One it
// refused is checked again against ours (system store plus the extra CA):
// when that trusts it for the host, the engine is told to accept exactly
// that certificate for that host and the page is loaded again. Nothing else
// is ever let through.
GTlsDatabase* g_database = nullptr;
std::set<std::string> g_retried;

gboolean OnTlsFailed(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                     gpointer context) {
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  const std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  const int port = parsed ? g_uri_get_port(parsed) : -1;
  if (parsed) g_uri_unref(parsed);
  if (g_database && certificate && !host.empty() && g_retried.insert(host).second) {
    GSocketConnectable* identity = g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443));
    GError* error = nullptr;
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(g_database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_object_unref(identity);
    if (error) g_error_free(error);
    if (flags == 0 && !error) {
      auto* web = static_cast<WebKitWebContext*>(context);
      webkit_web_context_allow_tls_certificate_for_host(web, certificate, host.c_str());
      g_retrying = true;
      // The permission travels to the network process on its own; the page
      // comes back through the page's process and could get there first. A
      // question to the network process, asked after the permission, is
      // answered only after it has taken it: the page is loaded again then.
      struct Again {
        WebKitWebView* view;
        std::string uri;
      };
      webkit_website_data_manager_fetch(
          webkit_web_context_get_website_data_manager(web), WEBKIT_WEBSITE_DATA_COOKIES, nullptr,
          [](GObject* manager, GAsyncResult* result, gpointer data) {
            auto* again = static_cast<Again*>(data);
            GList* found =
                webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
            g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            webkit_web_view_load_uri(again->view, again->uri.c_str());
            delete again;
          },
          new Again{view, uri});
      return TRUE;
    }
  }
  if (!g_failed) {
    g_failed = true;
    Say("failed");
  }
  return TRUE;
}

// X gives a key to the window under the pointer when that lies inside the
// focused one: over the page, the host window's keys reach the page before
// the page has the keyboard. They go back to the host window, whose they are.
gboolean OnPlugKey(GtkWidget* plug, GdkEventKey* event, gpointer) {
  if (gtk_window_has_toplevel_focus(GTK_WINDOW(plug))) return FALSE;
  GdkWindow* socket = gtk_plug_get_socket_window(GTK_PLUG(plug));
  if (!socket) return FALSE;
  Display* display = GDK_WINDOW_XDISPLAY(socket);
  Window root = 0, host = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, GDK_WINDOW_XID(socket), &root, &host, &children, &count)) return FALSE;
  if (children) XFree(children);
  XEvent out{};
  out.xkey.type = event->type == GDK_KEY_PRESS ? KeyPress : KeyRelease;
  out.xkey.display = display;
  out.xkey.window = host;
  out.xkey.root = root;
  out.xkey.time = event->time;
  out.xkey.state = event->state;
  out.xkey.keycode = event->hardware_keycode;
  out.xkey.same_screen = True;
  XSendEvent(display, host, False, NoEventMask, &out);
  XFlush(display);
  return TRUE;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Ctrl+A, Ctrl+F, Ctrl+N and Ctrl+P do nothing in the page.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  const guint key = gdk_keyval_to_lower(event->keyval);
  return key == GDK_KEY_a || key == GDK_KEY_f || key == GDK_KEY_n || key == GDK_KEY_p;
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
      const char* uri = webkit_uri_request_get_uri(request);
      // about:blank of frames is harmless; other schemes are not ours to open.
      if (!IsWebAddress(uri) && g_strcmp0(uri, "about:blank") != 0 && g_strcmp0(uri, "about:srcdoc") != 0) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // What the engine cannot show would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

void RebuildScripts() {
  webkit_user_content_manager_remove_all_scripts(g_content);
  WebKitUserScript* page = webkit_user_script_new(bridge::PageScript(g_names).c_str(),
                                                  WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(g_content, page);
  webkit_user_script_unref(page);
  WebKitUserScript* relay = webkit_user_script_new_for_world(bridge::BridgeScript(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                             bridge::kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(g_content, relay);
  webkit_user_script_unref(relay);
}

bool IsDeclared(const char* name) {
  for (const bridge::Name& n : g_names)
    if (n.name == name) return true;
  return false;
}

// A call of the top document: told with the address the view shows, which
// the page cannot change. Only the names the host declared reach it, and no
// line longer than the cap: a page must not keep the host busy.
void OnExternalCall(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(message)) return;
  char* json = jsc_value_to_string(message);
  JSCValue* call = jsc_value_new_from_json(jsc_value_get_context(message), json);
  g_free(json);
  if (!call || !jsc_value_is_object(call)) {
    if (call) g_object_unref(call);
    return;
  }
  JSCValue* name = jsc_value_object_get_property(call, "name");
  JSCValue* args = jsc_value_object_get_property(call, "args");
  char* nameText = jsc_value_is_string(name) ? jsc_value_to_string(name) : nullptr;
  if (nameText && bridge::IsScriptName(nameText) && IsDeclared(nameText) && jsc_value_is_array(args)) {
    const char* uri = webkit_web_view_get_uri(view);
    JSCValue* length = jsc_value_object_get_property(args, "length");
    const int count = std::min(jsc_value_to_int32(length), 64);
    g_object_unref(length);
    std::string line = "script " + bridge::HexText(uri ? uri : "") + " " + bridge::HexText(nameText) + " " +
                       std::to_string(count);
    for (int i = 0; i < count && line.size() <= bridge::kMaxCallLine; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(args, static_cast<guint>(i));
      line += " " + bridge::ArgumentText(item);
      g_object_unref(item);
    }
    if (line.size() <= bridge::kMaxCallLine) Say(line);
  }
  g_free(nameText);
  g_object_unref(name);
  g_object_unref(args);
  g_object_unref(call);
}

void OnPostDone(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (!g_posting) return;
  g_posting = false;
  g_reported = true;
  const int status = jsc_value_to_int32(webkit_javascript_result_get_js_value(result));
  if (status > 0) {
    Say("loaded " + std::to_string(status));
  } else if (!g_failed) {
    g_failed = true;
    Say("failed");
  }
}

void OnTitle(GObject*, GParamSpec*, gpointer) { Say("title"); }

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void OnDownload(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

gboolean OnSocket(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  char buffer[4096];
  const ssize_t n = (condition & G_IO_IN) ? read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer) : 0;
  if (n <= 0) {
    gtk_main_quit();
    return FALSE;
  }
  g_pending.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = g_pending.find('\n')) != std::string::npos;) {
    const std::string line = g_pending.substr(0, end);
    g_pending.erase(0, end + 1);
    if (line.rfind("name ", 0) == 0) {
      gchar** parts = g_strsplit(line.c_str() + 5, " ", 3);
      bridge::Name n;
      if (parts[0] && parts[1] && parts[2] && bridge::IsScriptName(parts[0]) && std::strlen(parts[1]) == 1 &&
          std::strchr("nbs", parts[1][0]) && bridge::Unhex(parts[2], n.value)) {
        n.name = parts[0];
        n.kind = parts[1][0];
        g_names.push_back(n);
        RebuildScripts();
      }
      g_strfreev(parts);
    } else if (line.rfind("post ", 0) == 0) {
      const std::string rest = line.substr(5);
      const size_t space = rest.find(' ');
      const std::string uri = rest.substr(0, space);
      std::string body;
      if (space != std::string::npos && IsWebAddress(uri.c_str()) && bridge::Unhex(rest.substr(space + 1), body)) {
        // The same post asked again while it is under way goes on as it is:
        // a second empty document loaded over the first at the same address
        // could leave neither to finish, and the page would never come.
        if (g_posting && !g_failed && !g_reported && uri == g_postUri && body == g_postBody) continue;
        g_posting = true;
        g_postUri = uri;
        g_postSent = false;
        g_postBody = std::move(body);
        webkit_web_view_load_html(view, "<html></html>", uri.c_str());
      } else {
        Say("failed");
      }
    } else if (line.rfind("zoom ", 0) == 0) {
      const double level = g_ascii_strtod(line.c_str() + 5, nullptr);
      if (level >= 0.1 && level <= 10) webkit_web_view_set_zoom_level(view, level);
    } else if (line.rfind("navigate ", 0) == 0) {
      const std::string uri = line.substr(9);
      g_posting = false;
      g_asked.clear();
      g_loadedAgain = false;
      if (IsWebAddress(uri.c_str())) {
        g_askedStarting = true;
        webkit_web_view_load_uri(view, uri.c_str());
      } else {
        Say("failed");
      }
    }
  }
  return TRUE;
}

// Our trust: the system store plus the extra CA file, if one is named.
void UseExtraCa(const char* file) {
  if (!file || !*file) return;
  zx::TlsSettings settings;
  settings.extraCaFile = file;
  std::shared_ptr<const std::string> bundle = zx::CombinedCaBundle(settings);
  if (!bundle) return;
  const std::filesystem::path path = zx::KnownFolder(zx::Folder::Temp) / ("webview-ca-" + std::to_string(getpid()) + ".pem");
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  std::fwrite(bundle->data(), 1, bundle->size(), out);
  std::fclose(out);
  GError* error = nullptr;
  GTlsDatabase* db = g_tls_file_database_new(path.c_str(), &error);
  std::remove(path.c_str());
  if (!db) {
    if (error) g_error_free(error);
    return;
  }
  g_database = db;
}

}  // namespace

int main(int argc, char** argv) {
  const char* caFile = nullptr;
  const char* dataFolder = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--ca-file") == 0) caFile = argv[i + 1];
    else if (std::strcmp(argv[i], "--data") == 0) dataFolder = argv[i + 1];
    else if (std::strcmp(argv[i], "--fd") == 0) g_fd = std::atoi(argv[i + 1]);
  }
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  if (!gtk_init_check(&argc, &argv)) return 1;
  UseExtraCa(caFile);

  WebKitWebsiteDataManager* data = nullptr;
  if (dataFolder && *dataFolder) {
    const std::string base = dataFolder;
    data = webkit_website_data_manager_new("base-data-directory", (base + "/data").c_str(), "base-cache-directory",
                                           (base + "/cache").c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 (base + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownload), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_content = content;
  webkit_user_content_manager_register_script_message_handler_in_world(content, "zxexternal", bridge::kWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "zxpost", bridge::kWorld);
  // No scroll bars, but the page still scrolls by the wheel and the keys.
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      "::-webkit-scrollbar { display: none !important; }",
      WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), nullptr);
  g_signal_connect(content, "script-message-received::zxexternal", G_CALLBACK(OnExternalCall), view);
  g_signal_connect(content, "script-message-received::zxpost", G_CALLBACK(OnPostDone), nullptr);
  RebuildScripts();
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(OnTlsFailed), context);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), nullptr);

  GtkWidget* plug = gtk_plug_new(0);
  gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(view));
  g_signal_connect(plug, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(plug, "key-press-event", G_CALLBACK(OnPlugKey), nullptr);
  g_signal_connect(plug, "key-release-event", G_CALLBACK(OnPlugKey), nullptr);
  gtk_widget_show_all(plug);
  Say("plug " + std::to_string(gtk_plug_get_id(GTK_PLUG(plug))));

  GIOChannel* channel = g_io_channel_unix_new(g_fd);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnSocket, view);
  gtk_main();
  g_io_channel_unref(channel);
  return 0;
}
