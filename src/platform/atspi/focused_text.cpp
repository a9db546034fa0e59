/*
 * Finds where the text caret of a given process is on screen by asking the desktop's accessibility
 * bus. A lookup gets a connection, matches the process to a registered application, searches its
 * object tree for the focused object, then asks for the boxes of the characters around the caret
 * and of the object itself. One deadline is passed through the method calls, and replies that are
 * missing or of another shape become empty results rather than errors. The connection is kept
 * between lookups in a shared state whose lock admits one lookup at a time.
 */
#include "platform/atspi/focused_text.h"

#include <dbus/dbus.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorda::platform::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// libdbus is loaded on the first lookup, so processes that never look (`vorda --mcp`) do not
// map it and what it pulls in.
#define VORDA_DBUS_FUNCTIONS(X)                                                                         \
  X(dbus_threads_init_default) X(dbus_error_init) X(dbus_error_free) X(dbus_connection_open_private)    \
  X(dbus_connection_set_exit_on_disconnect) X(dbus_bus_register) X(dbus_connection_close)              \
  X(dbus_connection_unref) X(dbus_connection_get_is_connected) X(dbus_message_new_method_call)         \
  X(dbus_connection_send_with_reply_and_block) X(dbus_message_unref) X(dbus_connection_read_write)     \
  X(dbus_connection_pop_message) X(dbus_message_iter_init) X(dbus_message_iter_get_arg_type)           \
  X(dbus_message_iter_get_basic) X(dbus_message_iter_recurse) X(dbus_message_iter_next)                \
  X(dbus_message_append_args)

// One pointer for each function in the list above. Their types come from the declarations in
// dbus.h through decltype, which does not evaluate its operand, so the program needs no link to
// the library.
struct DBusApi {
#define VORDA_DBUS_POINTER(name) decltype(&::name) name = nullptr;
  VORDA_DBUS_FUNCTIONS(VORDA_DBUS_POINTER)
#undef VORDA_DBUS_POINTER
};

// The library's functions, or null when it cannot be loaded.
const DBusApi* dbus() {
  // Runs once, on the first call, and the language makes other threads wait for it. A failure is
  // remembered as well: the library is not tried again in this process.
  static const DBusApi* api = []() -> const DBusApi* {
    void* lib = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto a = std::make_unique<DBusApi>();
#define VORDA_DBUS_LOAD(name)                                          \
  a->name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
  if (!a->name) return nullptr;
    // A single function that cannot be found makes the whole result null, so callers check the
    // table once and not each pointer.
    VORDA_DBUS_FUNCTIONS(VORDA_DBUS_LOAD)
#undef VORDA_DBUS_LOAD
    a->dbus_threads_init_default();
    // The table is kept until the process ends, because connections and messages call through it
    // even in their destructors.
    return a.release();
  }();
  return api;
}

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// State numbers are bit positions in the state set, not masks.
constexpr std::uint32_t kStateFocused = 12;
constexpr std::uint32_t kStateShowing = 25;
constexpr std::uint32_t kScreenCoords = 0;
// An application's tree is searched no further than this many objects.
constexpr int kMaxObjects = 2000;
// After the bus could not be found, it is looked for again only after this pause.
constexpr auto kRetryAfter = std::chrono::seconds(5);

// Addresses an object by the bus name of its application and a path. Both are needed, because a
// path has meaning only within one connection.
struct ObjectRef {
  std::string name;
  std::string path;
};

// One time budget for a whole lookup: each call may take what the earlier ones left. The steady
// clock keeps changes of the system time from stretching or shortening it.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(Clock::now() + limit) {}
  // Milliseconds left, 0 when the time is up.
  int left() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    // Parts of a millisecond are cut off, so with 0.6 ms left this already answers 0.
    return ms > 0 ? static_cast<int>(ms) : 0;
  }

 private:
  Clock::time_point end_;
};

// Owns one reference to a message and gives it back when destroyed. It can be moved but not
// copied, which keeps the reference from being released twice.
struct Message {
  DBusMessage* m = nullptr;
  explicit Message(DBusMessage* msg = nullptr) : m(msg) {}
  Message(Message&& o) noexcept : m(std::exchange(o.m, nullptr)) {}
  Message& operator=(Message&& o) noexcept {
    // The message held before goes to the other object and is released when that one is destroyed.
    std::swap(m, o.m);
    return *this;
  }
  ~Message() {
    if (m) dbus()->dbus_message_unref(m);
  }
  explicit operator bool() const { return m != nullptr; }
};

class Connection {
 public:
  static std::unique_ptr<Connection> open(const std::string& address) {
    DBusError err;
    dbus()->dbus_error_init(&err);
    // A private connection is not shared with other users of libdbus in the process, which is what
    // allows the destructor to close it.
    DBusConnection* c = dbus()->dbus_connection_open_private(address.c_str(), &err);
    if (!c) {
      dbus()->dbus_error_free(&err);
      return nullptr;
    }
    // With this off, losing the bus does not make libdbus end the whole process; the loss shows
    // through connected() instead.
    dbus()->dbus_connection_set_exit_on_disconnect(c, FALSE);
    // Owned before it is registered, so the failure path below closes it too.
    auto conn = std::unique_ptr<Connection>(new Connection(c));
    // The bus requires this registration before it passes on other messages, and gives the
    // connection its unique name.
    if (!dbus()->dbus_bus_register(c, &err)) {
      dbus()->dbus_error_free(&err);
      return nullptr;
    }
    return conn;
  }
  ~Connection() {
    dbus()->dbus_connection_close(c_);
    dbus()->dbus_connection_unref(c_);
  }

  bool connected() const { return dbus()->dbus_connection_get_is_connected(c_); }

  // A method call; the reply, or nothing on an error, an error reply or when time is up.
  Message call(const ObjectRef& to, const char* iface, const char* method, const Deadline& deadline,
               const std::function<void(DBusMessage*)>& args = {}) {
    int ms = deadline.left();
    // Once the time is up nothing more is sent, so the remaining steps of a lookup fall through
    // quickly with empty replies.
    if (ms <= 0) return Message();
    Message msg(dbus()->dbus_message_new_method_call(to.name.c_str(), to.path.c_str(), iface, method));
    if (!msg) return Message();
    if (args) args(msg.m);
    DBusError err;
    dbus()->dbus_error_init(&err);
    // Blocks for at most the time left. An error reply comes back as null with the error set, so
    // callers see it the same way as a timeout.
    Message reply(dbus()->dbus_connection_send_with_reply_and_block(c_, msg.m, ms, &err));
    dbus()->dbus_error_free(&err);
    return reply;
  }

  // Drops the messages that arrived unasked (signals), so they do not pile up.
  void drain() {
    // The zero timeout takes what has already arrived without waiting for more.
    dbus()->dbus_connection_read_write(c_, 0);
    while (DBusMessage* m = dbus()->dbus_connection_pop_message(c_)) dbus()->dbus_message_unref(m);
  }

 private:
  explicit Connection(DBusConnection* c) : c_(c) {}
  DBusConnection* c_;
};

// ---- reading replies ----

bool first_arg(const Message& reply, int type, DBusMessageIter& it) {
  // Accepts a null reply, so the result of a call can be passed on unchecked. The iterator may be
  // used only when this is true.
  return reply && dbus()->dbus_message_iter_init(reply.m, &it) && dbus()->dbus_message_iter_get_arg_type(&it) == type;
}

std::optional<std::string> string_reply(const Message& reply) {
  DBusMessageIter it;
  if (!first_arg(reply, DBUS_TYPE_STRING, it)) return std::nullopt;
  const char* s = nullptr;
  dbus()->dbus_message_iter_get_basic(&it, &s);
  // The characters belong to the message, so they are copied before the reply is released.
  return std::string(s ? s : "");
}

std::optional<std::uint32_t> uint32_reply(const Message& reply) {
  DBusMessageIter it;
  if (!first_arg(reply, DBUS_TYPE_UINT32, it)) return std::nullopt;
  dbus_uint32_t v = 0;
  dbus()->dbus_message_iter_get_basic(&it, &v);
  return v;
}

// a(so)
std::vector<ObjectRef> objects_reply(const Message& reply) {
  std::vector<ObjectRef> out;
  DBusMessageIter it, array;
  if (!first_arg(reply, DBUS_TYPE_ARRAY, it)) return out;
  dbus()->dbus_message_iter_recurse(&it, &array);
  // Past the last element the type reads as invalid, which ends the loop without a count.
  while (dbus()->dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
    DBusMessageIter st;
    dbus()->dbus_message_iter_recurse(&array, &st);
    const char* name = nullptr;
    const char* path = nullptr;
    if (dbus()->dbus_message_iter_get_arg_type(&st) == DBUS_TYPE_STRING) {
      dbus()->dbus_message_iter_get_basic(&st, &name);
      dbus()->dbus_message_iter_next(&st);
      if (dbus()->dbus_message_iter_get_arg_type(&st) == DBUS_TYPE_OBJECT_PATH) dbus()->dbus_message_iter_get_basic(&st, &path);
    }
    // An element whose fields have other types is left out, and the rest of the list is still
    // read.
    if (name && path) out.push_back(ObjectRef{name, path});
    dbus()->dbus_message_iter_next(&array);
  }
  return out;
}

// au: the state set's bit words.
std::vector<std::uint32_t> states_reply(const Message& reply) {
  std::vector<std::uint32_t> out;
  DBusMessageIter it, array;
  if (!first_arg(reply, DBUS_TYPE_ARRAY, it)) return out;
  dbus()->dbus_message_iter_recurse(&it, &array);
  while (dbus()->dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32) {
    dbus_uint32_t v = 0;
    dbus()->dbus_message_iter_get_basic(&array, &v);
    out.push_back(v);
    dbus()->dbus_message_iter_next(&array);
  }
  return out;
}

bool has_state(const std::vector<std::uint32_t>& words, std::uint32_t state) {
  // State 12 is bit 12 of word 0 and state 25 is bit 25 of the same word; state 32 would be bit 0
  // of word 1. A set with too few words counts as not having the state.
  std::size_t i = state / 32;
  return i < words.size() && (words[i] >> (state % 32)) & 1u;
}

// (iiii), or four int32 arguments.
std::optional<Extents> extents_reply(const Message& reply) {
  DBusMessageIter it;
  if (!reply || !dbus()->dbus_message_iter_init(reply.m, &it)) return std::nullopt;
  // Starts at the top-level arguments and moves inside only when the first one is a struct, so one
  // loop reads both forms.
  DBusMessageIter values = it;
  if (dbus()->dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRUCT) dbus()->dbus_message_iter_recurse(&it, &values);
  dbus_int32_t v[4] = {};
  for (int i = 0; i < 4; ++i) {
    // All four numbers are required: a reply with three gives nothing, not a box with a zero in
    // it.
    if (dbus()->dbus_message_iter_get_arg_type(&values) != DBUS_TYPE_INT32) return std::nullopt;
    dbus()->dbus_message_iter_get_basic(&values, &v[i]);
    dbus()->dbus_message_iter_next(&values);
  }
  return Extents{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
}

// v holding an int32.
std::optional<std::int32_t> int_property_reply(const Message& reply) {
  DBusMessageIter it, variant;
  if (!first_arg(reply, DBUS_TYPE_VARIANT, it)) return std::nullopt;
  dbus()->dbus_message_iter_recurse(&it, &variant);
  if (dbus()->dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_INT32) return std::nullopt;
  dbus_int32_t v = 0;
  dbus()->dbus_message_iter_get_basic(&variant, &v);
  return v;
}

// ---- the accessibility bus ----

struct BusState {
  std::mutex lock;  // one lookup at a time
  std::unique_ptr<Connection> conn;
  // Set when connecting fails and cleared when it succeeds.
  std::optional<Clock::time_point> failed_at;
};

BusState& bus_state() {
  static auto* s = new BusState();  // probe threads may still run when the process ends
  return *s;
}

std::optional<std::string> bus_address(const Deadline& deadline) {
  // An address in the environment is used first. Otherwise the session bus is asked for it over a
  // temporary connection, which closes on return.
  if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return std::string(a);
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) return std::nullopt;
  auto conn = Connection::open(session);
  if (!conn) return std::nullopt;
  auto address =
      string_reply(conn->call(ObjectRef{"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress", deadline));
  if (!address || address->empty()) return std::nullopt;
  return address;
}

// Call with the state's lock held. The returned pointer belongs to the state and is valid until
// the connection there is replaced or dropped.
Connection* accessibility_bus(BusState& st, const Deadline& deadline) {
  if (st.conn && st.conn->connected()) return st.conn.get();
  st.conn.reset();
  // After a failure, a lookup 3 seconds later returns at once without trying the bus; one 5
  // seconds later tries again.
  if (st.failed_at && Clock::now() - *st.failed_at < kRetryAfter) return nullptr;
  if (auto address = bus_address(deadline)) st.conn = Connection::open(*address);
  if (!st.conn) {
    st.failed_at = Clock::now();
    return nullptr;
  }
  st.failed_at.reset();
  return st.conn.get();
}

std::optional<ObjectRef> application_of(Connection& bus, pid_t pid, const Deadline& deadline) {
  auto apps = objects_reply(bus.call(ObjectRef{kRegistry, kRootPath}, kAccessible, "GetChildren", deadline));
  for (const auto& app : apps) {
    // libdbus takes a string argument as the address of a char pointer, so the pointer needs a
    // variable that lives through the call.
    const char* name = app.name.c_str();
    auto app_pid = uint32_reply(bus.call(ObjectRef{"org.freedesktop.DBus", "/org/freedesktop/DBus"},
                                         "org.freedesktop.DBus", "GetConnectionUnixProcessID", deadline,
                                         [&](DBusMessage* m) {
                                           dbus()->dbus_message_append_args(m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
                                         }));
    // An application whose process cannot be learned is passed over and the next one is tried.
    if (app_pid && static_cast<pid_t>(*app_pid) == pid) return app;
    if (deadline.left() <= 0) break;
  }
  return std::nullopt;
}

// The first object with the focused state, searched breadth first through the shown ones.
std::optional<ObjectRef> focused_object(Connection& bus, const ObjectRef& app, const Deadline& deadline) {
  // The application's root starts the queue but is neither tested for focus nor counted.
  std::deque<ObjectRef> queue{app};
  int seen = 0;
  while (!queue.empty() && seen < kMaxObjects && deadline.left() > 0) {
    ObjectRef node = std::move(queue.front());
    queue.pop_front();
    for (auto& child : objects_reply(bus.call(node, kAccessible, "GetChildren", deadline))) {
      // The 2000th object is still examined; the next one ends this loop, and the raised count
      // then ends the outer loop too.
      if (++seen > kMaxObjects) break;
      auto states = states_reply(bus.call(child, kAccessible, "GetState", deadline));
      // Tested before the shown state, so a focused object is returned even if it is not marked as
      // showing. Children of objects not showing are skipped, which keeps hidden parts of the tree
      // out of the search.
      if (has_state(states, kStateFocused)) return child;
      if (has_state(states, kStateShowing)) queue.push_back(std::move(child));
    }
  }
  return std::nullopt;
}

std::optional<Extents> character_extents(Connection& bus, const ObjectRef& obj, std::int32_t offset,
                                         const Deadline& deadline) {
  // The arguments are passed by address, so they need variables; the callback reads them before
  // the call returns.
  dbus_int32_t at = offset;
  dbus_uint32_t coords = kScreenCoords;
  return extents_reply(bus.call(obj, "org.a11y.atspi.Text", "GetCharacterExtents", deadline, [&](DBusMessage* m) {
    dbus()->dbus_message_append_args(m, DBUS_TYPE_INT32, &at, DBUS_TYPE_UINT32, &coords, DBUS_TYPE_INVALID);
  }));
}

}  // namespace

std::optional<FocusedText> focused_text(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  if (!dbus()) return std::nullopt;

  BusState& st = bus_state();
  std::lock_guard<std::mutex> g(st.lock);
  // Starts once the lock is held, so time spent waiting for another lookup does not count against
  // the limit.
  Deadline deadline(limit);
  Connection* bus = accessibility_bus(st, deadline);
  if (!bus) return std::nullopt;

  std::optional<FocusedText> out;
  if (auto app = application_of(*bus, pid, deadline)) {
    if (auto obj = focused_object(*bus, *app, deadline)) {
      FocusedText text;
      const char* iface = "org.a11y.atspi.Text";
      const char* prop = "CaretOffset";
      auto caret = int_property_reply(bus->call(*obj, "org.freedesktop.DBus.Properties", "Get", deadline,
                                                [&](DBusMessage* m) {
                                                  dbus()->dbus_message_append_args(m, DBUS_TYPE_STRING, &iface,
                                                                           DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID);
                                                }));
      // Without a usable caret position both character boxes stay empty, and the object's own box
      // is still requested.
      if (caret && *caret >= 0) {
        // The caret stands between two characters: at offset 5 the one before it is character 4
        // and the one after it is character 5. At offset 0 there is none before.
        if (*caret > 0) text.before = character_extents(*bus, *obj, *caret - 1, deadline);
        text.after = character_extents(*bus, *obj, *caret, deadline);
      }
      dbus_uint32_t coords = kScreenCoords;
      text.object =
          extents_reply(bus->call(*obj, "org.a11y.atspi.Component", "GetExtents", deadline, [&](DBusMessage* m) {
            dbus()->dbus_message_append_args(m, DBUS_TYPE_UINT32, &coords, DBUS_TYPE_INVALID);
          }));
      // Set whenever a focused object was found, even if none of the boxes could be read, so
      // callers must check each box.
      out = std::move(text);
    }
  }
  // Done whether or not an object was found, because the connection stays open for later lookups
  // and would gather signals.
  bus->drain();
  // Dropping a lost connection here leaves the failure time unset, so the next lookup may
  // reconnect without the pause.
  if (!bus->connected()) st.conn.reset();
  return out;
}

}  // namespace vorda::platform::atspi
