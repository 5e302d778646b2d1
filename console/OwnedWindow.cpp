/*
 * Merges two hint atoms into a window's _NET_WM_STATE property, using the xcb connection Qt
 * already holds. Atom names are turned into ids by round trips to the X server; then the current
 * list is read, extended and written back whole. Replies sit in owning pointers, so an early
 * return frees them too. Without xcb support the function is an empty stub.
 */
#include "console/OwnedWindow.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace halvenport {

#if QT_CONFIG(xcb)
namespace {

// xcb replies are malloc'd by the library and freed by their owner.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Own(T* reply) {
  return Reply<T>(reply, &std::free);
}

xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
  // The 0 is only_if_exists: the server creates an atom it does not know yet, so no reply means
  // the request itself failed.
  const Reply<xcb_intern_atom_reply_t> reply = Own(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  if (!reply) return XCB_ATOM_NONE;
  return reply->atom;
}

}  // namespace

void KeepOffTaskbar(QWidget& window) {
  // A build with xcb can still run on another platform plugin, where winId() is no X11 window id.
  if (QGuiApplication::platformName() != QLatin1String("xcb") || !window.isWindow()) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return;
  const auto id = static_cast<xcb_window_t>(window.winId());  // creates the native window

  const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
  const xcb_atom_t wanted[] = {Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                               Atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
  if (state == XCB_ATOM_NONE) return;

  // Keep whatever states the window already carries.
  std::vector<xcb_atom_t> states;
  // The length 1024 counts 32-bit units, not bytes. A window without the property yields type and
  // format 0, which leaves the list empty.
  const Reply<xcb_get_property_reply_t> current = Own(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
  if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
    // The value length is in bytes and an atom takes four: 12 bytes give 3 atoms.
    states.assign(atoms, atoms + xcb_get_property_value_length(current.get()) / 4);
  }
  for (const xcb_atom_t atom : wanted) {
    if (atom == XCB_ATOM_NONE) continue;
    if (std::find(states.begin(), states.end(), atom) == states.end()) states.push_back(atom);
  }
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(states.size()), states.data());
  // xcb only queues the change; the flush sends it now.
  xcb_flush(connection);
}

#else

void KeepOffTaskbar(QWidget&) {}

#endif

}  // namespace halvenport
