/*
 * Builds and runs the whole app: Qt and web engine settings, the X hot-key connection and sensing,
 * the Qt application, the shell and command table, and then, on the first turn of the event loop,
 * the two windows, the tray, the hot keys and the tracker thread. The scheme is registered and the
 * environment set before QApplication exists, and the windows are built only once the loop runs.
 * After the loop ends the shell is closed before the tray, the windows and the profile are
 * destroyed, and the process leaves through _Exit because the tracker thread is never joined.
 */
#include "startup.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QVersionNumber>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "bridge.h"
#include "identity.h"
#include "linux_sensing.h"
#include "nudo/app_state.h"
#include "nudo/ask_action.h"
#include "nudo/commands.h"
#include "nudo/credential_store.h"
#include "nudo/tracker.h"
#include "page_scheme.h"
#include "page_window.h"
#include "qt_shell.h"
#include "secret_store.h"
#include "tray.h"
#include "x11_hotkeys.h"

namespace nudo::shell {

namespace {

using platform::LinuxSensing;
using platform::X11HotKeys;

// Settings of Qt and its web engine, made before either starts. None is the program's own.
void prepare_environment() {
  if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");  // Chromium's sandbox cannot run as root
  }
  // A platform already chosen in the environment is left alone.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  // Both pages come from one origin: let them share one renderer process.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // Appends the flag once and keeps any flags already given; trimmed() drops the leading space
  // when the variable was empty.
  if (!flags.contains("--process-per-site")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());
  }
}

// Prints the cause after the fixed fatal text and hands the status back, so callers can return in
// one statement.
int fail(int status, const std::string& cause) {
  std::fprintf(stderr, "%s: %s\n", kFatalText, cause.c_str());
  std::fflush(stderr);
  return status;
}

// Needs three numeric segments and nothing after them: 0.0.1 passes, 0.0.1-rc stops parsing at the
// dash so end is 5 against a length of 8, and 1.2 has only two segments.
bool version_is_semantic(const char* text) {
  qsizetype end = 0;
  const QVersionNumber version = QVersionNumber::fromString(QLatin1String(text), &end);
  return version.segmentCount() == 3 && end == qsizetype(std::strlen(text));
}

std::filesystem::path configuration_dir() {
  // GenericConfigLocation is the user's XDG configuration folder; the identifier is appended as
  // the folder name.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return std::filesystem::path(base.toStdString()) / kIdentifier;
}

// What the handlers and the tracker thread share. It is never destroyed: the tracker thread is
// never joined and may still be using it while the process ends.
struct Core {
  AppState state;
  std::unique_ptr<LinuxSensing> sensing;
  std::unique_ptr<QtShell> shell;
  std::unique_ptr<CredentialStore> credentials;
  CommandTable commands;
};

// The two windows, one persistent profile for both.
class Windows {
 public:
  Windows(Core& core, QWebEngineProfile& profile) {
    // The overlay is built with may_hide_itself false, so its page's hideWindow call is refused.
    overlay_ = make_window(core, profile, std::string(kOverlayWindow), "index.html", false);
    overlay_->setWindowTitle("Nudo");
    // Unmanaged on X11: a window manager's frame around it would take the clicks meant for the
    // application below, and could give it the focus.
    overlay_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::NoDropShadowWindowHint | Qt::X11BypassWindowManagerHint);
    overlay_->setAttribute(Qt::WA_TranslucentBackground);
    overlay_->setAttribute(Qt::WA_ShowWithoutActivating);
    overlay_->page()->setBackgroundColor(Qt::transparent);
    overlay_->resize(360, 160);

    goal_ = make_window(core, profile, std::string(kGoalWindow), "goal.html", true);
    goal_->setWindowTitle("Ask Nudo");
    goal_->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    goal_->resize(480, 520);
    // The constructor runs on the UI thread, so this posted centring runs at once, with the
    // 480x520 size just set.
    core.shell->window(kGoalWindow)->center();
    // Closing the goal window only hides it and clears the stored screenshot; the window itself is
    // kept.
    goal_->set_close_rule([&core] {
      core.shell->window(kGoalWindow)->hide();
      core.state.screenshot.clear();
    });
    // Both windows exist from start-up (unmapped), not only once first shown.
    overlay_->winId();
    goal_->winId();
  }

 private:
  static std::unique_ptr<PageWindow> make_window(Core& core, QWebEngineProfile& profile,
                                                 const std::string& label, const QString& file,
                                                 bool may_hide_itself) {
    // The page starts as a child of the profile and is moved to the window by PageWindow's
    // constructor.
    auto* page = new AppPage(&profile);
    auto window = std::make_unique<PageWindow>(label, page);
    std::function<void()> hide_own;
    // label is copied into the lambda because the caller passes a temporary string.
    if (may_hide_itself) hide_own = [&core, label] { core.shell->window(label)->hide(); };
    // The bridge is parented to the window and the channel to the page, so both go when the window
    // is destroyed.
    auto* bridge = new Bridge(core.commands, std::move(hide_own), window.get());
    auto* channel = new QWebChannel(page);
    channel->registerObject(kBridgeObjectName, bridge);
    page->setWebChannel(channel);
    // A page load does not pull the keyboard focus to its view.
    page->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    core.shell->add_window(*window, *bridge);
    page->load(page_url(file));
    return window;
  }

  // Destroyed before the profile their pages use.
  std::unique_ptr<PageWindow> overlay_;
  std::unique_ptr<PageWindow> goal_;
};

// The persistent profile that serves the embedded pages and carries window.nudo.
std::unique_ptr<QWebEngineProfile> make_profile() {
  // A named profile keeps its data on disk, unlike the default off-the-record profile.
  auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("nudo"));
  profile->installUrlSchemeHandler(kScheme, new PageSchemeHandler(profile.get()));
  profile->scripts()->insert(bridge_script());
  return profile;
}

void start_tracker(Core& core) {
  // Capturing core by reference holds for the process's life, since Core is never deleted; each
  // tick follows a sleep, so the first comes one period after setup.
  std::thread([&core] {
    while (true) {
      std::this_thread::sleep_for(kTrackerPeriod);
      tracker_tick(*core.shell, *core.sensing, core.state);
    }
  }).detach();
}

Status register_flag_toggle(X11HotKeys& hotkeys, const char* shortcut, Shell& shell,
                            SharedFlag flag, std::string_view event) {
  return hotkeys.register_hotkey(
      shortcut, [&shell, flag, event] { shell.emit_all(event, flip(*flag) ? "true" : "false"); });
}

// Runs once the event loop is ready and the windows exist.
Status setup(Core& core, X11HotKeys& hotkeys, std::unique_ptr<Tray>& tray) {
  // One action serves both the tray item and the Alt+Shift+G hot key.
  auto ask = [&core] { ask_action(*core.shell, *core.sensing, core.state); };
  tray = std::make_unique<Tray>(ask, [&core] { core.shell->request_exit(0); });
  // The first failing step ends setup, and the later steps do not run.
  if (Status s = tray->show(); !s) return s;
  if (Status s = hotkeys.register_hotkey("Alt+Shift+G", ask); !s) return s;
  if (ShellWindow* overlay = core.shell->window(kOverlayWindow)) {
    // The overlay starts click-through and hidden.
    overlay->set_ignore_mouse(true);
    overlay->hide();
  }
  if (Status s = register_flag_toggle(hotkeys, "Alt+Shift+T", *core.shell, core.state.paused,
                                      event::kPausedChanged);
      !s) {
    return s;
  }
  if (Status s = register_flag_toggle(hotkeys, "Alt+Shift+P", *core.shell, core.state.point_mode,
                                      event::kPointModeChanged);
      !s) {
    return s;
  }
  // std::thread throws std::system_error when no thread can be created.
  try {
    start_tracker(core);
  } catch (const std::system_error& e) {
    return Status::failure(std::string("cannot start the tracker thread: ") + e.what());
  }
  return {};
}

int run_app(int argc, char** argv) {
  prepare_environment();
  register_page_scheme();
  if (!version_is_semantic(kVersion)) {
    return fail(kBuildFailureStatus, std::string("the version ") + kVersion + " is not valid");
  }
  std::string error;
  std::unique_ptr<X11HotKeys> hotkeys = X11HotKeys::open(error);
  if (!hotkeys) return fail(kBuildFailureStatus, error + " (is DISPLAY set to an X11 display?)");

  auto* core = new Core;  // never deleted, see Core
  core->sensing = LinuxSensing::open();
  if (!core->sensing) return fail(kBuildFailureStatus, "cannot connect to the X server");

  QLoggingCategory::setFilterRules("qt.webenginecontext.info=false");  // the program keeps no log
  // Qt WebEngine needs shared OpenGL contexts, and the attribute must be set before QApplication
  // is constructed.
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(kProductName);
  QApplication::setApplicationVersion(kVersion);
  QApplication::setOrganizationDomain("nudo.dev");
  QApplication::setDesktopFileName(kIdentifier);
  // Hiding or closing every window does not end the loop; exit comes through request_exit or a
  // failed setup.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(QIcon(":/shell/icon.png"));
  app.setProperty("description", QString::fromUtf8(kDescription));

  core->shell = std::make_unique<QtShell>(&app, configuration_dir());
  register_core_commands(core->commands, *core->shell, *core->sensing, core->state);
  core->credentials = platform::make_credential_store();
  register_session_commands(core->commands, *core->credentials);

  // The notifier lives on this stack frame for the whole loop; each time the X connection turns
  // readable, the waiting hot-key handlers run on the UI thread.
  QSocketNotifier key_events(hotkeys->fd(), QSocketNotifier::Read);
  QObject::connect(&key_events, &QSocketNotifier::activated, [&] { hotkeys->dispatch_pending(); });

  std::unique_ptr<QWebEngineProfile> profile = make_profile();
  std::unique_ptr<Windows> windows;
  std::unique_ptr<Tray> tray;
  // A zero-delay timer runs this on the first turn of the event loop, after exec() has started.
  QTimer::singleShot(0, &app, [&] {
    windows = std::make_unique<Windows>(*core, *profile);
    if (Status s = setup(*core, *hotkeys, tray); !s) {
      fail(kSetupFailureStatus, s.message());
      // Ends the loop that has just started, so exec() returns the setup failure status.
      QCoreApplication::exit(kSetupFailureStatus);
      return;
    }
    hotkeys->dispatch_pending();  // presses read while registering
  });

  const int status = QApplication::exec();
  // Closing the shell first drops any work the tracker thread still queues, instead of letting it
  // reach windows about to be destroyed.
  core->shell->close();
  tray.reset();
  windows.reset();
  profile.reset();
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  const int status = run_app(argc, argv);
  // The tracker thread is never joined: leave without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace nudo::shell
