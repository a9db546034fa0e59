/*
 * Carries out the module commands of the page: run_module_command picks a handler by group, and
 * the handler picks by command name and answers a JSON value, or an error text for a bad argument
 * or a command it does not know. Commands with nothing to report answer null. No grant is looked
 * up here, so decide_call must have accepted the call first. Window, shortcut and restart commands
 * go out through ModuleEnv and count as not provided when their member is unset.
 */
#include "desktop/modules.h"

#include <atomic>
#include <filesystem>

#include "desktop/autostart.h"
#include "desktop/global_shortcut.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vorda::desktop {
namespace {

// Success also proves that `args` is an object, which the callers rely on when they then use
// args.value(): that throws on other types.
Result<std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object()) return err(std::string("missing argument `") + key + "`");
  auto it = args.find(key);
  if (it == args.end()) return err(std::string("missing argument `") + key + "`");
  if (!it->is_string()) return err(std::string("argument `") + key + "` must be a string");
  return it->get<std::string>();
}

Result<json> not_provided(const std::string& group, const std::string& command) {
  return err("plugin:" + group + "|" + command + " is not available in this desktop shell");
}

Result<json> app_module(const std::string& command, const AppContext& ctx) {
  if (command == "version") return json(ctx.identity.version);
  if (command == "name") return json(ctx.identity.product_name);
  if (command == "identifier") return json(ctx.identity.identifier);
  if (command == "shell_version") return json(ctx.identity.version);
  if (command == "bundle_type") return json(nullptr);
  if (command == "supports_multiple_windows") return json(false);
  if (command == "register_listener" || command == "remove_listener") return json(nullptr);
  return not_provided("app", command);
}

Result<json> event_module(const std::string& command, const json& args, ModuleEnv& env) {
  // Ids start at 1 and are unique for the whole process, across threads too. No listener is stored
  // under them, which is why unlisten has nothing to undo.
  static std::atomic<long long> next_id{1};
  if (command == "listen") return json(next_id++);
  if (command == "unlisten") return json(nullptr);
  if (command == "emit" || command == "emit_to") {
    auto name = text_arg(args, "event");
    if (!name.ok()) return std::move(name).take_error();
    if (command == "emit_to") {
      // Only the window "main" exists; a target naming another window reaches nobody.
      auto target = args.is_object() ? args.value("target", json()) : json();
      // A target may be a label or an object with a `label` text; anything else, or none, counts
      // as "main". So {"label": "settings"} emits nothing and still answers null, while {"kind":
      // "Any"} is emitted.
      std::string label = target.is_string() ? target.get<std::string>()
                          : target.is_object() && target.contains("label") && target["label"].is_string()
                              ? target["label"].get<std::string>()
                              : std::string("main");
      if (label != "main") return json(nullptr);
    }
    // Without a sink the event is dropped and the page still gets null, not an error.
    if (env.events) env.events->emit(*name, args.value("payload", json()));
    return json(nullptr);
  }
  return not_provided("event", command);
}

Result<json> path_module(const std::string& command, const json& args) {
  if (command == "basename" || command == "dirname" || command == "extname" || command == "is_absolute" ||
      command == "normalize") {
    auto p = text_arg(args, "path");
    if (!p.ok()) return std::move(p).take_error();
    fs::path path(*p);
    if (command == "basename") {
      std::string name = path.filename().string();
      if (auto ext = args.value("ext", json()); ext.is_string()) {
        std::string e = ext.get<std::string>();
        // The suffix goes only if something remains: "notes.txt" with ".txt" gives "notes", but a
        // file named just ".txt" keeps its name.
        if (!e.empty() && name.size() > e.size() && name.ends_with(e)) name.resize(name.size() - e.size());
      }
      return json(name);
    }
    if (command == "dirname") return json(path.parent_path().string());
    if (command == "extname") {
      std::string ext = path.extension().string();
      if (ext.empty()) return err("Couldn't get the extension of the file");
      // extension() keeps the dot, so "a.tar.gz" gives ".gz" and the page gets "gz"; a name such
      // as ".profile" has no extension and took the error above.
      return json(ext.substr(1));
    }
    if (command == "is_absolute") return json(path.is_absolute());
    return json(path.lexically_normal().string());
  }
  if (command == "join" || command == "resolve") {
    // contains() must precede args[...]: on a const json, operator[] with a missing key is
    // undefined behaviour.
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
      return err("missing argument `paths`");
    }
    fs::path out = command == "resolve" ? fs::current_path() : fs::path();
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) return err("argument `paths` must hold strings");
      // An absolute part replaces what was joined so far: "a", "/b", "c" give "/b/c".
      out /= part.get<std::string>();
    }
    return json(out.lexically_normal().string());
  }
  return not_provided("path", command);
}

Result<json> fs_module(const std::string& command, const json& args, const Capability& cap) {
  // The capability's file-system scope allows no path: every request is refused.
  auto p = text_arg(args, "path");
  if (!p.ok()) return std::move(p).take_error();
  if (cap.fs_scope.allow.empty()) return err("forbidden path: " + *p);
  return not_provided("fs", command);
}

Result<json> autostart_module(const std::string& command) {
  if (command == "is_enabled") return json(autostart_enabled());
  if (command == "enable") {
    std::error_code ec;
    // The link gives the running program's real path whatever argv[0] says, and the error_code
    // form turns a failure into an answer instead of an exception.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return err("Cannot find the program: " + ec.message());
    auto ok = enable_autostart(self);
    if (!ok.ok()) return std::move(ok).take_error();
    return json(nullptr);
  }
  if (command == "disable") {
    auto ok = disable_autostart();
    if (!ok.ok()) return std::move(ok).take_error();
    return json(nullptr);
  }
  return not_provided("autostart", command);
}

}  // namespace

Result<json> run_module_command(const std::string& group, const std::string& command, const json& args,
                                ModuleEnv& env) {
  // `context` is dereferenced here and for "fs" without a check, so the caller must have set it.
  if (group == "app") return app_module(command, *env.context);
  if (group == "event") return event_module(command, args, env);
  if (group == "path") return path_module(command, args);
  if (group == "fs") return fs_module(command, args, env.context->capability);
  if (group == "autostart") return autostart_module(command);
  if (group == "window") {
    if (!env.window) return not_provided(group, command);
    return env.window(command, args);
  }
  if (group == "shell" && command == "open") {
    auto target = text_arg(args, "path");
    if (!target.ok()) return std::move(target).take_error();
    if (auto with = args.value("with", json()); !with.is_null()) return err("Opening with a chosen program is not supported.");
    // platform::open_with_system, unlike this namespace's function of that name, takes a wait
    // limit, so this call can block.
    auto ok = platform::open_with_system(*target, env.opener_wait);
    if (!ok.ok()) return std::move(ok).take_error();
    return json(nullptr);
  }
  if (group == "global-shortcut") {
    if (!env.shortcuts) return not_provided(group, command);
    return global_shortcut_command(*env.shortcuts, command, args);
  }
  if (group == "process" && command == "restart") {
    if (!env.restart) return not_provided(group, command);
    auto ok = env.restart();
    if (!ok.ok()) return std::move(ok).take_error();
    return json(nullptr);
  }
  return not_provided(group, command);
}

}  // namespace vorda::desktop
