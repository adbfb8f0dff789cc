#include "signalling/messages.h"

#include <fmt/format.h>

#include <utility>

#include "util/strict_json.h"

namespace vantaglide::signalling {
namespace {

using nlohmann::json;

Error invalid(std::string text) { return Error(std::move(text), ErrorKind::InvalidData); }

// Reads the fields of one message; the first problem is kept and reported by finish().
class Fields {
 public:
  Fields(const json& object, std::string_view type) : object_(object), type_(type) {}

  std::string string(const char* name) {
    const json* v = find(name);
    if (v == nullptr) return {};
    if (!v->is_string()) {
      mistyped(name, "a string");
      return std::string();
    }
    return v->get<std::string>();
  }

  std::uint64_t unsigned_integer(const char* name) {
    const json* v = find(name);
    if (v == nullptr) return 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // "-0" is read as a signed zero; floats, negatives and anything above 2^64-1 are not.
    if (v->is_number_integer() && v->get<std::int64_t>() == 0) return 0;
    mistyped(name, "a non-negative integer");
    return 0;
  }

  json any(const char* name) {
    const json* v = find(name);
    return v == nullptr ? json() : *v;
  }

  std::vector<IceServer> ice_servers(const char* name) {
    std::vector<IceServer> servers;
    const json* list = find(name);
    if (list == nullptr) return servers;
    if (!list->is_array()) {
      mistyped(name, "an array");
      return servers;
    }
    for (const auto& entry : *list) {
      if (!entry.is_object()) {
        mistyped(name, "an array of objects");
        return servers;
      }
      Fields fields(entry, type_);
      IceServer server;
      server.urls = fields.string_list("urls");
      server.username = fields.optional_string("username");
      server.credential = fields.optional_string("credential");
      if (fields.error_) {
        error_ = std::move(fields.error_);
        return servers;
      }
      servers.push_back(std::move(server));
    }
    return servers;
  }

  template <class Message>
  Result<ServerToHost> finish(Message message) {
    if (error_) return std::unexpected(std::move(*error_));
    return ServerToHost(std::move(message));
  }

 private:
  const json* find(const char* name) {
    auto it = object_.find(name);
    if (it != object_.end()) return &*it;
    if (!error_) error_ = invalid(fmt::format("\"{}\" message without \"{}\"", type_, name));
    return nullptr;
  }

  void mistyped(const char* name, const char* expected) {
    if (!error_) {
      error_ = invalid(fmt::format("\"{}\" of a \"{}\" message is not {}", name, type_, expected));
    }
  }

  std::vector<std::string> string_list(const char* name) {
    std::vector<std::string> out;
    const json* v = find(name);
    if (v == nullptr) return out;
    if (!v->is_array()) {
      mistyped(name, "an array of strings");
      return out;
    }
    for (const auto& item : *v) {
      if (!item.is_string()) {
        mistyped(name, "an array of strings");
        return out;
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  std::optional<std::string> optional_string(const char* name) {
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      mistyped(name, "a string or null");
      return std::nullopt;
    }
    return it->get<std::string>();
  }

  const json& object_;
  std::string_view type_;
  std::optional<Error> error_;
};

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return dump(json(std::string(text))); }

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17, for fuzzing).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Result<ServerToHost> parse(std::string_view text) {
  // The payload belongs to the car: a duplicate member inside it must not let a car break the
  // host's connection, so it only makes the payload one the host ignores.
  bool payload_duplicate = false;
  auto parsed = parse_strict_json(text, kMaxServerMessageBytes, "payload", payload_duplicate);
  if (!parsed) {
    switch (parsed.error().kind) {
      case StrictJsonError::Kind::Syntax:
        return std::unexpected(invalid(fmt::format("not JSON (at byte {})", parsed.error().byte)));
      case StrictJsonError::Kind::NumberOutOfRange:
        return std::unexpected(invalid("not JSON (a number out of range)"));
      case StrictJsonError::Kind::DuplicateMember:
        return std::unexpected(invalid("a member is given twice"));
      case StrictJsonError::Kind::TooLarge:
        return std::unexpected(invalid("message too long"));
      case StrictJsonError::Kind::TooDeep:
        return std::unexpected(invalid("JSON nested too deeply"));
    }
  }
  const json& root = *parsed;
  if (!root.is_object()) return std::unexpected(invalid("not a JSON object"));

  auto type_it = root.find("type");
  if (type_it == root.end()) return std::unexpected(invalid("message without \"type\""));
  if (!type_it->is_string()) return std::unexpected(invalid("\"type\" is not a string"));
  const auto& type = type_it->get_ref<const std::string&>();

  Fields f(root, type);
  if (type == "challenge") return f.finish(from_server::Challenge{f.string("nonce")});
  if (type == "ready") return f.finish(from_server::Ready{});
  if (type == "pair_code") {
    auto code = f.string("code");
    auto expires_in = f.unsigned_integer("expires_in");
    return f.finish(from_server::PairCode{std::move(code), expires_in});
  }
  if (type == "paired") return f.finish(from_server::Paired{f.string("car_id")});
  if (type == "car_online") return f.finish(from_server::CarOnline{f.string("car_id")});
  if (type == "car_offline") return f.finish(from_server::CarOffline{f.string("car_id")});
  if (type == "signal") {
    auto car_id = f.string("car_id");
    auto payload = read_car_signal(f.any("payload"), payload_duplicate);
    return f.finish(from_server::Signal{std::move(car_id), std::move(payload)});
  }
  if (type == "ice_servers") return f.finish(from_server::IceServers{f.ice_servers("ice_servers")});
  if (type == "pong") return f.finish(from_server::Pong{});
  if (type == "error") return f.finish(from_server::Error{f.string("message")});
  return std::unexpected(invalid("unknown message type"));
}

std::string to_json(const HostToServer& message) {
  return std::visit(
      Overloaded{
          [](const to_server::Hello& m) {
            return R"({"type":"hello","host_id":)" + json_string(m.host_id) + R"(,"signature":)" +
                   json_string(m.signature) + "}";
          },
          [](const to_server::PairStart&) { return std::string(R"({"type":"pair_start"})"); },
          [](const to_server::Revoke& m) {
            return R"({"type":"revoke","car_id":)" + json_string(m.car_id) + "}";
          },
          [](const to_server::Signal& m) {
            return R"({"type":"signal","car_id":)" + json_string(m.car_id) + R"(,"payload":)" +
                   to_json(m.payload) + "}";
          },
          [](const to_server::Ping&) { return std::string(R"({"type":"ping"})"); },
      },
      message);
}

std::string_view type_name(const ServerToHost& message) {
  static constexpr std::string_view names[] = {
      "challenge",   "ready",  "pair_code",   "paired", "car_online",
      "car_offline", "signal", "ice_servers", "pong",   "error"};
  static_assert(std::size(names) == std::variant_size_v<ServerToHost>);
  return names[message.index()];
}

std::string_view type_name(const HostToServer& message) {
  static constexpr std::string_view names[] = {"hello", "pair_start", "revoke", "signal", "ping"};
  static_assert(std::size(names) == std::variant_size_v<HostToServer>);
  return names[message.index()];
}

}  // namespace vantaglide::signalling
