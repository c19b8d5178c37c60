/*
 * Runs all libatspi work on one owner thread with its own GLib main context, and answers the
 * element and caret queries from it. Callers go through ask, which posts a job onto that context
 * and waits a bounded time for the answer. A cap on unfinished jobs keeps a stalled application
 * from piling work up. The owner thread switches session accessibility on, starts libatspi with
 * short call timeouts, builds the WindowProcesses lookup and reports readiness to the constructor.
 * It then runs the loop until the destructor posts a quit. AtspiReader::shared hands out one
 * instance for as long as anyone holds it.
 */
#include "atspi_reader.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <utility>

#include "atspi_describe.h"
#include "atspi_windows.h"
#include "nudo/placement.h"

namespace nudo::atspi {
namespace {

// Only a reader that finds this unset starts a thread; one built while another exists leaves
// owner_ unjoinable, so its destructor returns at once.
std::atomic<bool> reader_exists{false};

// libatspi waits up to 800 ms for an answer, and up to 15 s for an application that started
// lately. A tick that waits that long is worse than one that misses, so every call is cut short.
constexpr int kCallTimeoutMs = 400;

struct Task {
  std::function<void()> run;
};

gboolean run_task(gpointer data) {
  // Returning G_SOURCE_REMOVE makes each posted task run once; delete_task, given as the destroy
  // notify, then frees it.
  static_cast<Task*>(data)->run();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// Chromium and Qt expose their trees only while the session's accessibility is switched on.
void enable_session_accessibility() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  // Reads the accessibility bus status; any failure to read leaves enabled false, so the Set below
  // is tried.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool enabled = false;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    enabled = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  // Errors from the Set call are discarded; readiness is decided later by atspi_init and the
  // window lookup.
  if (!enabled) {
    GVariant* done = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (done) g_variant_unref(done);
    g_clear_error(&error);
  }
  g_object_unref(bus);
}

std::optional<ElementInfo> describe(AccessibleRef accessible) {
  if (!accessible) return std::nullopt;
  return describe_accessible(accessible.get());
}

// Our own tree is answered by our UI thread, which may be the very thread waiting for the reply:
// asking it would stall that thread until the bus gives up, so it is never read.
std::optional<std::uint32_t> other_process(std::optional<std::uint32_t> pid) {
  // Unknown process ids are dropped along with our own.
  if (!pid || *pid == static_cast<std::uint32_t>(getpid())) return std::nullopt;
  return pid;
}

AccessibleRef application_in_front(WindowProcesses& windows) {
  const std::optional<std::uint32_t> pid = other_process(windows.active_window_process());
  return pid ? application_for_pid(*pid) : nullptr;
}

}  // namespace

std::shared_ptr<AtspiReader> AtspiReader::shared() {
  // The weak_ptr lets the reader be destroyed when its last holder lets go, and the next call then
  // builds a new one; the mutex keeps two concurrent first callers from building two.
  static std::mutex guard;
  static std::weak_ptr<AtspiReader> current;
  std::lock_guard lock(guard);
  std::shared_ptr<AtspiReader> reader = current.lock();
  if (!reader) {
    reader = std::make_shared<AtspiReader>();
    current = reader;
  }
  return reader;
}

AtspiReader::AtspiReader() {
  if (reader_exists.exchange(true)) return;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<bool> started;
  std::future<bool> ready = started.get_future();
  // The thread reports through a promise local to the constructor; ready.get() blocks until
  // run_owner has said whether libatspi and the window lookup came up.
  owner_ =
      std::thread([this, &started] { run_owner([&started](bool ok) { started.set_value(ok); }); });
  ready_ = ready.get();
}

AtspiReader::~AtspiReader() {
  if (!owner_.joinable()) return;
  // Quit is posted so that it runs on the owner thread, inside its own loop.
  post([this] { g_main_loop_quit(loop_); });
  owner_.join();
  // The loop and context are released only after the thread has finished with them.
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  reader_exists.store(false);
}

void AtspiReader::run_owner(std::function<void(bool)> started) {
  pthread_setname_np(pthread_self(), "nudo-atspi");
  // Pushed as this thread's default context before any bus work.
  g_main_context_push_thread_default(context_);
  enable_session_accessibility();
  const bool atspi_up = atspi_init() >= 0 && atspi_get_a11y_bus() != nullptr;
  if (atspi_up) {
    // The main context and both call timeouts are set only when libatspi came up.
    atspi_set_main_context(context_);
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
  }
  windows_ = std::make_unique<WindowProcesses>();
  // Readiness needs libatspi with its bus and a connected window lookup; the loop runs even when
  // not ready, so the destructor's quit always has a loop to stop.
  started(atspi_up && windows_->connected());
  g_main_loop_run(loop_);
  // Torn down on this thread, before atspi_exit.
  windows_.reset();
  if (atspi_up) atspi_exit();
  g_main_context_pop_thread_default(context_);
}

void AtspiReader::post(std::function<void()> task) {
  // From here the source owns the Task; g_main_context_invoke_full runs it at once when called on
  // the thread that owns the context, and otherwise queues it.
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_task, new Task{std::move(task)},
                             delete_task);
}

template <class T>
std::optional<T> AtspiReader::ask(std::function<std::optional<T>(WindowProcesses&)> job) {
  if (!ready_) return std::nullopt;
  // fetch_add returns the count before this call, so at most kMaxPending jobs are unfinished; an
  // extra caller undoes its increment and gets nothing.
  if (pending_.fetch_add(1) >= kMaxPending) {
    pending_.fetch_sub(1);
    return std::nullopt;
  }
  // Shared with the task, so the promise outlives a caller that stopped waiting.
  auto answer = std::make_shared<std::promise<std::optional<T>>>();
  std::future<std::optional<T>> future = answer->get_future();
  post([this, job = std::move(job), answer] {
    std::optional<T> result;
    // An exception from the job becomes an empty answer instead of escaping into the owner
    // thread's loop.
    try {
      result = job(*windows_);
    } catch (...) {
      result.reset();
    }
    answer->set_value(std::move(result));
    // The owner thread, not the caller, releases the pending slot, so a job abandoned after a
    // timeout still counts until it actually finishes.
    pending_.fetch_sub(1);
  });
  // After kAnswerBound the caller gives up, and the late answer is set on a promise nobody reads.
  if (future.wait_for(kAnswerBound) != std::future_status::ready) return std::nullopt;
  return future.get();
}

std::optional<ElementInfo> AtspiReader::focused_element_info() {
  return ask<ElementInfo>([](WindowProcesses& windows) -> std::optional<ElementInfo> {
    AccessibleRef application = application_in_front(windows);
    if (!application) return std::nullopt;
    return describe(focused_accessible(application.get()));
  });
}

std::optional<ElementInfo> AtspiReader::element_info_at(std::int32_t x, std::int32_t y) {
  return ask<ElementInfo>([x, y](WindowProcesses& windows) -> std::optional<ElementInfo> {
    // Unlike the focus and caret queries, this one asks the application owning the window under
    // the point, not the front one.
    const std::optional<std::uint32_t> pid = other_process(windows.window_process_at(x, y));
    if (!pid) return std::nullopt;
    AccessibleRef application = application_for_pid(*pid);
    if (!application) return std::nullopt;
    return describe(deepest_accessible_at(application.get(), x, y));
  });
}

std::optional<CaretSpot> AtspiReader::caret() {
  return ask<CaretSpot>([](WindowProcesses& windows) -> std::optional<CaretSpot> {
    const std::optional<std::uint32_t> pid = other_process(windows.active_window_process());
    if (!pid) return std::nullopt;
    AccessibleRef application = application_for_pid(*pid);
    if (!application) return std::nullopt;
    AccessibleRef focus = focused_accessible(application.get());
    if (!focus) return std::nullopt;
    const std::optional<CaretRect> rect = caret_rect(focus.get());
    if (!rect) return std::nullopt;
    // A caret shorter than kLeastCaretHeight is raised to it; the pid is the front window's
    // process.
    return CaretSpot{rect->x, rect->y, std::max(rect->height, kLeastCaretHeight), *pid};
  });
}

}  // namespace nudo::atspi
