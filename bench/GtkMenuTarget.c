/* The other side of menu_popup_bench: a GTK window that pops a GtkMenu up at
 * the pointer on a right button's release, as the engine's tool does. */
#include <gtk/gtk.h>

/* Builds one window and one menu at start-up, then pops that same menu up each time button 3 is
   released over the window's event box. main fills this pointer before gtk_main runs, so the
   handler, called from that loop, finds it set. */
static GtkWidget* menu;

static gboolean on_release(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  (void)widget;
  (void)data;
  /* FALSE lets the event go on to other handlers; TRUE below ends it here. */
  if (event->button != 3) return FALSE;
  gtk_menu_popup_at_pointer(GTK_MENU(menu), (GdkEvent*)event);
  return TRUE;
}

static GtkWidget* item(GtkWidget* parent, const char* text) {
  GtkWidget* i = gtk_menu_item_new_with_label(text);
  gtk_menu_shell_append(GTK_MENU_SHELL(parent), i);
  return i;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  /* A widget receives button releases only if its event mask asks for them. */
  gtk_widget_add_events(box, GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(box, "button-release-event", G_CALLBACK(on_release), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  menu = gtk_menu_new();
  item(menu, "Open");
  GtkWidget* print = item(menu, "Print");
  GtkWidget* sub = gtk_menu_new();
  item(sub, "Photo");
  item(sub, "Poster");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(print), sub);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  item(menu, "Exit");
  /* The menu is not a child of the window, so its items need a show call of their own. */
  gtk_widget_show_all(menu);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
