// A system tray built on the toolkit's socket widget, as the desktop's small
// panel trays are: it owns _NET_SYSTEM_TRAY_S0, announces itself, and packs
// every icon that asks to dock into a socket in a row as tall as the panel.
// The socket asks for the size the icon's WM_NORMAL_HINTS give (1 pixel
// without them); the row gives it the panel's height. Prints "tray 0xID"
// once it owns the selection and "docked 0xICON" for each icon taken in.
// Usage: vortal-socket-tray [HEIGHT]; runs until killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <cstdio>
#include <cstdlib>

// The toolkit keeps process-wide caches until exit.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}
#endif

namespace {

GtkWidget* g_row = nullptr;
Atom g_opcode = 0;

GdkFilterReturn OnEvent(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* ev = static_cast<XEvent*>(native);
  if (ev->type != ClientMessage || ev->xclient.message_type != g_opcode || ev->xclient.data.l[1] != 0)
    return GDK_FILTER_CONTINUE;
  const Window icon = static_cast<Window>(ev->xclient.data.l[2]);
  GtkWidget* socket = gtk_socket_new();
  gtk_box_pack_start(GTK_BOX(g_row), socket, FALSE, FALSE, 0);
  gtk_widget_show(socket);
  gtk_socket_add_id(GTK_SOCKET(socket), icon);
  std::printf("docked 0x%lx\n", icon);
  std::fflush(stdout);
  return GDK_FILTER_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const int height = argc > 1 ? std::atoi(argv[1]) : 26;
  if (!gtk_init_check(&argc, &argv) || height <= 0) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), 1600, 1040);
  g_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(g_row, 200, height);
  gtk_container_add(GTK_CONTAINER(window), g_row);
  gtk_widget_show_all(window);

  GdkWindow* own = gtk_widget_get_window(window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(own));
  const Window xid = GDK_WINDOW_XID(own);
  const Window root = DefaultRootWindow(display);
  g_opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  gdk_window_add_filter(own, OnEvent, nullptr);
  XSetSelectionOwner(display, selection, xid, CurrentTime);
  XClientMessageEvent ev{};
  ev.type = ClientMessage;
  ev.window = root;
  ev.message_type = XInternAtom(display, "MANAGER", False);
  ev.format = 32;
  ev.data.l[0] = CurrentTime;
  ev.data.l[1] = static_cast<long>(selection);
  ev.data.l[2] = static_cast<long>(xid);
  XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&ev));
  XSync(display, False);
  std::printf("tray 0x%lx\n", xid);
  std::fflush(stdout);
  gtk_main();
  return 0;
}
