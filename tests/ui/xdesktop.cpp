/*
 * Starts a virtual X server as a child process, learns its display number from the server's own
 * output, and keeps one XCB connection to it for every query. With `withTray`, a trayer child is
 * started and waited for until it owns the notification-area selection; any failure is left in
 * `problem_` rather than thrown. Window queries are plain XCB requests whose replies are freed
 * with `free`, while pointer and key input goes through xdotool runs during which this process
 * keeps handling its events. `RunTestsOnOwnDesktop` makes the desktop before the application and
 * ends the application first.
 */
#include "tests/ui/xdesktop.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sys/prctl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The icon goes to the X notification area of the display, never to a session bus's. With no
// address at all the bus library would try to start a bus for the display instead (and leak in
// the attempt, which fails the sanitizer build).
constexpr char kNoSessionBus[] = "unix:path=/nonexistent/velmo-tests-have-no-bus";

// Runs in the child between fork and exec, so the server, the host and each tool get SIGKILL when
// the test process dies, even if it is killed itself.
void DieWithParent() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Returns null when the program does not start within 5 s; the QProcess then goes with the
// unique_ptr.
std::unique_ptr<QProcess> StartChild(const QString& program, const QStringList& arguments,
                                     const QProcessEnvironment& env) {
  auto process = std::make_unique<QProcess>();
  process->setProgram(program);
  process->setArguments(arguments);
  process->setProcessEnvironment(env);
  process->setChildProcessModifier(DieWithParent);
  process->start();
  if (!process->waitForStarted(5000)) return nullptr;
  return process;
}

// Does nothing for an empty pointer; asks politely first (SIGTERM), kills after 3 s, and leaves
// the pointer empty in every case.
void End(std::unique_ptr<QProcess>& process) {
  if (!process) return;
  if (process->state() != QProcess::NotRunning) {
    process->terminate();
    if (!process->waitForFinished(3000)) {
      process->kill();
      process->waitForFinished(3000);
    }
  }
  process.reset();
}

}  // namespace

XDesktop::XDesktop(bool withTray) {
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The server writes the number of the display it found free to this descriptor (stdout).
  server_ =
      StartChild(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")},
                 env);
  if (!server_) {
    problem_ = QStringLiteral("Xvfb cannot be started (is the package xvfb installed?)");
    return;
  }
  QByteArray number;
  QElapsedTimer timer;
  timer.start();
  // Reads until a full line arrives, 10 s pass, or the server exits; for example, output "99\n"
  // gives the display ":99".
  while (!number.contains('\n') && timer.elapsed() < 10000 &&
         server_->state() == QProcess::Running) {
    server_->waitForReadyRead(100);
    number += server_->readAllStandardOutput();
  }
  if (!number.contains('\n')) {
    problem_ = QStringLiteral("Xvfb gave no display: ") +
               QString::fromLocal8Bit(server_->readAllStandardError());
    return;
  }
  // `trimmed` drops the newline that ended the loop.
  display_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
  // xcb_connect returns a connection object even on failure and flags the error on it, so
  // `connection_` is set either way and the destructor still disconnects it.
  connection_ = xcb_connect(display_.toLatin1().constData(), nullptr);
  if (xcb_connection_has_error(connection_)) {
    problem_ = QStringLiteral("cannot connect to the display ") + display_;
    return;
  }
  // The root of the first screen; every window search below starts from it.
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  if (withTray) StartTray();
}

void XDesktop::StartTray() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display_);
  tray_ =
      StartChild(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                  QStringLiteral("--width"), QStringLiteral("160"), QStringLiteral("--heighttype"),
                  QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32")},
                 env);
  if (!tray_) {
    problem_ = QStringLiteral("trayer cannot be started (is the package trayer installed?)");
    return;
  }
  // Starting the process is not enough: the host counts only once it owns the
  // `_NET_SYSTEM_TRAY_S0` selection.
  if (!WaitFor([this] { return TrayPresent(); }, 10000))
    problem_ = QStringLiteral("trayer did not take the notification area: ") +
               QString::fromLocal8Bit(tray_->readAllStandardError());
}

XDesktop::~XDesktop() {
  // The host is a client of the server, so it is ended first and the server last.
  End(tray_);
  if (connection_) xcb_disconnect(connection_);
  End(server_);
}

QProcessEnvironment XDesktop::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display_);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  // Pointing the bus address at a path that does not exist keeps the program's icon on the X
  // notification area.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(kNoSessionBus));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  return env;
}

xcb_atom_t XDesktop::Atom(const char* name) {
  // `only_if_exists` is 0, so an unknown name is created on the server; `XCB_ATOM_NONE` comes back
  // only when no reply arrives.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

QByteArray XDesktop::Property(xcb_window_t window, const char* name) {
  if (!connection_) return {};
  // Large enough for a window icon of several sizes; the length is counted in 32-bit units.
  constexpr std::uint32_t kMaxUnits = 1u << 20;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxUnits),
      nullptr);
  QByteArray value;
  // Without a reply the value stays empty, the same as a missing property.
  if (reply)
    value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                       xcb_get_property_value_length(reply));
  std::free(reply);
  return value;
}

xcb_window_t XDesktop::TrayOwner() {
  if (!connection_) return 0;
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, Atom("_NET_SYSTEM_TRAY_S0")), nullptr);
  const xcb_window_t owner = reply ? reply->owner : 0;
  std::free(reply);
  return owner;
}

bool XDesktop::TrayPresent() {
  return TrayOwner() != 0;
}

bool XDesktop::StopTray() {
  End(tray_);
  return WaitFor([this] { return !TrayPresent(); }, 5000);
}

std::vector<xcb_window_t> XDesktop::Children(xcb_window_t window) {
  std::vector<xcb_window_t> children;
  xcb_query_tree_reply_t* reply =
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
  if (!reply) return children;
  const xcb_window_t* list = xcb_query_tree_children(reply);
  children.assign(list, list + xcb_query_tree_children_length(reply));
  std::free(reply);
  return children;
}

qint64 XDesktop::PidOf(xcb_window_t window) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
      nullptr);
  qint64 pid = -1;
  // Only a value of exactly 4 bytes, one 32-bit CARDINAL, is taken as a pid; a missing or odd
  // property gives -1.
  if (reply && xcb_get_property_value_length(reply) == 4)
    pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  std::free(reply);
  return pid;
}

std::vector<xcb_window_t> XDesktop::MappedWindowsOf(qint64 pid) {
  std::vector<xcb_window_t> windows;
  if (!connection_) return windows;
  // Only direct children of the root are looked at; the host's reparenting removes embedded icons
  // from this list.
  for (const xcb_window_t window : Children(root_)) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    // Override-redirect windows (menus, tooltips) and unmapped ones are not counted as shown.
    const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                       !attributes->override_redirect;
    std::free(attributes);
    if (shown && PidOf(window) == pid) windows.push_back(window);
  }
  return windows;
}

std::vector<xcb_window_t> XDesktop::TrayIconsOf(qint64 pid) {
  std::vector<xcb_window_t> icons;
  if (!connection_) return icons;
  // An embedded icon has been reparented into the host: it is no longer a child of the root.
  std::vector<xcb_window_t> pending;
  for (const xcb_window_t top : Children(root_))
    for (const xcb_window_t child : Children(top)) pending.push_back(child);
  while (!pending.empty()) {
    const xcb_window_t window = pending.back();
    pending.pop_back();
    if (PidOf(window) == pid) icons.push_back(window);
    for (const xcb_window_t child : Children(window)) pending.push_back(child);
  }
  return icons;
}

QRect XDesktop::ScreenRect(xcb_window_t window) {
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
  // Translating (0, 0) into root coordinates gives the window's position on the screen even when
  // it is nested inside the host.
  xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
  QRect rect;
  // If either request fails, as for a window that is gone, the rectangle stays empty.
  if (geometry && origin)
    rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  std::free(geometry);
  std::free(origin);
  return rect;
}

void XDesktop::SendCloseRequest(xcb_window_t window) {
  // The WM_PROTOCOLS client message: the first word names the protocol, WM_DELETE_WINDOW, and the
  // second is its timestamp.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = Atom("WM_PROTOCOLS");
  event.data.data32[0] = Atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the event goes to the client that created the window, which is the
  // program asked to close it.
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  // Flushed so the request reaches the server now, not at the next XCB call.
  xcb_flush(connection_);
}

bool XDesktop::RunTool(const QStringList& arguments) {
  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display_);
  tool.setProcessEnvironment(env);
  tool.setChildProcessModifier(DieWithParent);
  tool.start(QStringLiteral("xdotool"), arguments);
  if (!tool.waitForStarted(5000)) return false;
  // The program under test may be this process: its events are handled while the tool runs.
  const bool done = WaitFor([&] { return tool.state() == QProcess::NotRunning; }, 10000);
  if (!done) {
    tool.kill();
    tool.waitForFinished(3000);
    return false;
  }
  // Only a normal exit with code 0 counts; in every other case the tool's stderr is printed with
  // its arguments.
  if (tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0) return true;
  std::fprintf(stderr, "xdotool %s: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
               tool.readAllStandardError().constData());
  return false;
}

bool XDesktop::Click(QPoint at, int button) {
  // No --sync: it waits for a move that never comes when the pointer is there already.
  return RunTool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                  QStringLiteral("click"), QString::number(button)});
}

bool XDesktop::Keys(const QStringList& names) {
  return RunTool(
      QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + names);
}

bool XDesktop::Type(const QString& text) {
  return RunTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), text});
}

bool XDesktop::Focus(xcb_window_t window) {
  // A window seen viewable can still be refused the focus (BadMatch) while the program settles
  // its first map; it is asked again, for a bounded time.
  return WaitFor(
      [&] {
        return RunTool(
            {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
      },
      5000);
}

bool XDesktop::WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    // Events are handled only once an application object exists; the constructor's wait for the
    // host runs before any does.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
  return true;
}

int RunTestsOnOwnDesktop(int argc, char** argv, bool withTray, XDesktop*& desktop) {
  XDesktop own(withTray);
  if (!own.Problem().isEmpty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], qPrintable(own.Problem()));
    return 1;
  }
  // Exposed to the tests only while `own` lives; set back to null at 748, before `own` is
  // destroyed.
  desktop = &own;
  const QProcessEnvironment env = own.Environment();
  // Set in this process's environment before QApplication is made, so the xcb platform plugin
  // connects to this display.
  for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM"})
    qputenv(name, env.value(QLatin1String(name)).toLocal8Bit());
  qputenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
  qunsetenv("WAYLAND_DISPLAY");
  int result = 0;
  {
    // Made inside its own scope so the application, and with it its connection to the display,
    // ends before the desktop's server is ended.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  desktop = nullptr;
  return result;
}
