/*
 * Turns a contract description into the full text of one TypeScript module, or into the first
 * error found. A Generator first walks every received, event, sent, request and response type to
 * gather the reachable tables, marking each as read, written or both. It then emits each table's
 * type, reader and writer, followed by aliases, a reader map, event payloads and the command
 * tables. Composite readers and key sets built during emission go into a shared list that is
 * printed after the prelude but before the table bodies. Because of that, every reader expression
 * must be computed before that list is written out. fail keeps only the first message, and run
 * checks it after each phase, returning it in place of any text.
 */
#include "contract_gen/generator.h"

#include <map>
#include <set>
#include <vector>

namespace tarnwick::tools {

namespace {

namespace json = base::json;
using Kind = json::TypeDescription::Kind;
using TableKind = json::TableDescription::Kind;
using VariantKind = json::VariantDescription::Kind;

// The included text opens every generated module, ahead of the shared readers and the tables.
constexpr std::string_view kPrelude =
#include "contract_gen/prelude.ts.inc"
    ;

// Returns what json::append_escaped produces for `text`. The emitters place this wherever a
// TypeScript string literal is needed: quoted keys, tag values, set members and list items.
std::string ts_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

// Accepts only non-empty ASCII letters, digits, '_' and '$' with no leading digit. For example,
// "user_id" passes, while "2fa" and "content-type" fail.
bool is_identifier(std::string_view key) {
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
  for (char c : key) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '$';
    if (!word) return false;
  }
  return true;
}

// Keys that are not identifiers, such as "content-type", are written as escaped string keys
// instead of bare names.
std::string property(std::string_view key) {
  return is_identifier(key) ? std::string(key) : ts_string(key);
}

// For example, ("value", "id") gives value.id, and ("value", "content-type") gives bracket access
// with the escaped key.
std::string access(std::string_view object, std::string_view key) {
  return is_identifier(key) ? std::string(object) + "." + std::string(key)
                            : std::string(object) + "[" + ts_string(key) + "]";
}

// Drops '_' and '-' and raises the ASCII lowercase letter that follows each one, as well as the
// first letter. For example, "not_found" becomes "NotFound" and "open-file" becomes "OpenFile";
// other characters pass through unchanged.
std::string capitalized(std::string_view text) {
  std::string out;
  bool upper = true;
  for (char c : text) {
    if (c == '_' || c == '-') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

// Holds state that accumulates across run and is never cleared, so each instance serves one
// description.
class Generator {
 public:
  // The order of these collect calls fixes order_, and with it the order of tables in the output.
  // Responses and event payloads count as received, while requests count as sent.
  std::expected<std::string, std::string> run(const contract::ContractDescription& description) {
    for (const auto& type : description.received) collect(type, true);
    for (const auto& event : description.events) collect(event.payload, true);
    for (const auto& type : description.sent) collect(type, false);
    for (const auto& command : description.commands) {
      if (command.response) collect(*command.response, true);
      if (command.request) collect(*command.request, false);
    }
    // Collection errors stop the run before any text is built.
    if (!error_.empty()) return std::unexpected(error_);

    std::string body;
    // Emitting tables can add key sets and composite readers to shared_.
    for (const auto& name : order_) emit_table(body, name);
    if (!error_.empty()) return std::unexpected(error_);

    // Before the shared readers are written out, since these may add to them.
    std::vector<std::string> event_readers;
    for (const auto& event : description.events) {
      event_readers.push_back(reader_expression(event.payload));
    }
    // response_readers[i] pairs with description.commands[i] inside emit_commands, so every
    // command pushes exactly one entry.
    std::vector<std::string> response_readers;
    for (const auto& command : description.commands) {
      response_readers.push_back(command.response ? reader_expression(*command.response)
                                                  : "readNull");
    }

    // The body was built first but is placed after the shared constants, since it refers to them.
    std::string out(kPrelude);
    if (!shared_.empty()) {
      out += "\n// Composite readers, built once.\n";
      for (const auto& line : shared_) out += line;
    }
    out += body;

    out += "\n// Another name under which the interface reads a record.\n";
    for (const auto& alias : description.aliases) {
      // An alias may only name a table reached as received; otherwise the run ends here with its
      // own message rather than through fail.
      if (!received_.contains(alias.target)) {
        return std::unexpected("alias " + alias.name + " names " + alias.target +
                               ", which the interface does not read");
      }
      out += "export type " + alias.name + " = " + alias.target + ";\n";
      out += "export const read" + alias.name + " = read" + alias.target + ";\n";
    }

    out += "\n// Every record the interface reads, by name.\nexport const contractReaders = {\n";
    // Lists only received tables, in first-seen order.
    for (const auto& name : order_) {
      if (received_.contains(name)) out += "  " + name + ": read" + name + ",\n";
    }
    out += "} as const;\n";

    out +=
        "\n// The payload of every event the back end pushes.\nexport interface ContractEvents {\n";
    for (const auto& event : description.events) {
      out += "  " + ts_string(event.name) + ": " + type_expression(event.payload) + ";\n";
    }
    out +=
        "}\n\nexport const eventReaders: { [E in keyof ContractEvents]: Reader<ContractEvents[E]> "
        "} = {\n";
    // event_readers was filled in the same order as description.events, so index i matches.
    for (std::size_t i = 0; i < description.events.size(); ++i) {
      out += "  " + ts_string(description.events[i].name) + ": " + event_readers[i] + ",\n";
    }
    out += "};\n";
    emit_commands(out, description, response_readers);
    // emit_commands reports unknown codes, unknown events and request commands without a record
    // through fail.
    if (!error_.empty()) return std::unexpected(error_);
    return out;
  }

 private:
  // Records every table reachable from `type`, in first-seen order.
  void collect(const json::TypeDescription& type, bool received) {
    // Optional and list types pass the same direction down to their element. Only tables are
    // recorded, and every other kind ends the walk.
    switch (type.kind) {
      case Kind::kOptional:
      case Kind::kList:
        collect(*type.element, received);
        return;
      case Kind::kTable:
        break;
      default:
        return;
    }
    // A table reached both as received and as sent is walked once per direction, but it is stored
    // in tables_ and order_ only once.
    auto& seen = received ? received_ : sent_;
    // This check also ends the walk on repeated and self-referencing tables.
    if (seen.contains(type.name)) return;
    seen.insert(type.name);
    if (!tables_.contains(type.name)) {
      tables_.emplace(type.name, type.table());
      order_.push_back(type.name);
    }
    const auto& table = tables_.at(type.name);
    // Outer-tagged tables are still recorded so that the walk continues, but emit_table writes
    // only their banner.
    if (table.kind == TableKind::kOuterTagged) {
      fail(type.name + " is tagged from outside, which the interface contract does not use");
    }
    const auto collect_fields = [&](const std::vector<json::FieldDescription>& fields) {
      for (const auto& field : fields) {
        // The interface relies on every member being written; what it sends it writes whole
        // too, so a member the back end would default is simply always present.
        if (received && (field.has_default || field.omit_when_absent)) {
          fail(type.name + "." + field.key +
               " may be left out, which the interface contract "
               "does not allow");
        }
        // Field types inherit the table's direction, so every type reachable from a received table
        // is also checked as received.
        collect(field.type, received);
      }
    };
    collect_fields(table.fields);
    for (const auto& variant : table.variants) {
      // Newtype variants are reported, but their fields are still walked so that later tables get
      // collected.
      if (variant.kind == VariantKind::kNewtype) {
        fail(type.name + "::" + variant.name + " holds an unnamed value");
      }
      collect_fields(variant.fields);
    }
  }

  // Only the first message is kept, so the report names the earliest problem in walk order.
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  // For example, an optional list of strings gives "string[] | null". A list of optional strings
  // has a space in its element, so it gives "(string | null)[]".
  std::string type_expression(const json::TypeDescription& type) {
    switch (type.kind) {
      case Kind::kString:
        return "string";
      case Kind::kBool:
        return "boolean";
      case Kind::kUnsigned:
      case Kind::kSigned:
      case Kind::kFloat:
        return "number";
      case Kind::kOptional:
        return type_expression(*type.element) + " | null";
      case Kind::kList: {
        const std::string element = type_expression(*type.element);
        return element.find(' ') == std::string::npos ? element + "[]" : "(" + element + ")[]";
      }
      case Kind::kTable:
        return type.name;
      case Kind::kAny:
        return "unknown";
    }
    return "unknown";
  }

  // A reader for `type`: a plain function name, or a shared constant built once.
  std::string reader_expression(const json::TypeDescription& type) {
    switch (type.kind) {
      case Kind::kString:
        return "readString";
      case Kind::kBool:
        return "readBoolean";
      case Kind::kUnsigned:
        // For example, 32 bits gives readU32.
        return "readU" + std::to_string(type.bits);
      case Kind::kSigned:
        return "readI" + std::to_string(type.bits);
      case Kind::kFloat:
        return "readNumber";
      case Kind::kTable:
        return "read" + type.name;
      case Kind::kAny:
        return "readAny";
      case Kind::kOptional:
      case Kind::kList:
        break;
    }
    // Strips the four-letter "read" prefix from the inner name. For a list of optional 8-bit
    // unsigned values, the inner call first adds "const readNullableU8 = nullable(readU8);", and
    // this call then adds "const readListOfNullableU8 = listOf(readNullableU8);". Inner constants
    // are therefore always pushed before the constants that use them.
    const std::string inner = reader_expression(*type.element);
    const bool optional = type.kind == Kind::kOptional;
    const std::string name =
        std::string("read") + (optional ? "Nullable" : "ListOf") + inner.substr(4);
    // The name set makes each composite reader appear once, however many fields share it.
    if (shared_names_.insert(name).second) {
      shared_.push_back("const " + name + " = " + (optional ? "nullable(" : "listOf(") + inner +
                        ");\n");
    }
    return name;
  }

  // Copies a value on its way out. Scalars pass unchanged, lists of scalars are spread into a new
  // array, and tables or nested containers are mapped element by element. For example, a list of
  // table Foo held at value.items gives "value.items.map((item) => writeFoo(item))".
  std::string writer_expression(const json::TypeDescription& type, const std::string& value) {
    switch (type.kind) {
      case Kind::kOptional:
        if (type.element->kind != Kind::kTable && type.element->kind != Kind::kList) return value;
        return "mapNullable(" + value + ", (item) => " + writer_expression(*type.element, "item") +
               ")";
      case Kind::kList:
        if (type.element->kind != Kind::kTable && type.element->kind != Kind::kOptional) {
          return "[..." + value + "]";
        }
        return value + ".map((item) => " + writer_expression(*type.element, "item") + ")";
      case Kind::kTable:
        return "write" + type.name + "(" + value + ")";
      default:
        return value;
    }
  }

  // Not deduplicated: each call pushes one Set constant into shared_ and returns its name, so each
  // key-set name must be distinct.
  std::string key_set(const std::string& name, const std::vector<std::string>& keys) {
    std::string line = "const " + name + ": ReadonlySet<string> = new Set([";
    for (std::size_t i = 0; i < keys.size(); ++i) line += (i ? ", " : "") + ts_string(keys[i]);
    shared_.push_back(line + "]);\n");
    return name;
  }

  std::string members_type(const std::vector<json::FieldDescription>& fields,
                           const std::string& indent) {
    std::string out;
    for (const auto& field : fields) {
      out += indent + property(field.key) + ": " + type_expression(field.type) + ";\n";
    }
    return out;
  }

  // Each member is read through member() with its escaped key and reader, and reader_expression
  // may add shared constants along the way.
  std::string members_read(const std::vector<json::FieldDescription>& fields,
                           const std::string& indent) {
    std::string out;
    for (const auto& field : fields) {
      out += indent + property(field.key) + ": member(members, " + ts_string(field.key) + ", " +
             reader_expression(field.type) + "),\n";
    }
    return out;
  }

  // Each member is rebuilt from value's matching property through writer_expression.
  std::string members_write(const std::vector<json::FieldDescription>& fields,
                            const std::string& indent) {
    std::string out;
    for (const auto& field : fields) {
      out += indent + property(field.key) + ": " +
             writer_expression(field.type, access("value", field.key)) + ",\n";
    }
    return out;
  }

  // When a tag key is given, it leads the list so that the variant's key set admits the tag member
  // as well.
  static std::vector<std::string> keys_of(const std::vector<json::FieldDescription>& fields,
                                          const std::string& tag_key = {}) {
    std::vector<std::string> keys;
    if (!tag_key.empty()) keys.push_back(tag_key);
    for (const auto& field : fields) keys.push_back(field.key);
    return keys;
  }

  // The banner pads the name with dashes to 80 characters after "// --- ". For example, "Foo" gets
  // 77 dashes, and names of 80 characters or more get none.
  void emit_table(std::string& out, const std::string& name) {
    const auto& table = tables_.at(name);
    const bool received = received_.contains(name);
    const bool sent = sent_.contains(name);
    out += "\n// --- " + name + " " + std::string(name.size() < 80 ? 80 - name.size() : 0, '-') +
           "\n\n";
    switch (table.kind) {
      case TableKind::kNames:
        emit_names(out, table, received, sent);
        return;
      case TableKind::kRecord:
        emit_record(out, table, received, sent);
        return;
      case TableKind::kInnerTagged:
        emit_tagged(out, table, received, sent);
        return;
      case TableKind::kOuterTagged:
        return;
    }
  }

  // Emits a string union taken from a const array. The reader checks membership through oneOf, and
  // the writer returns its argument unchanged.
  void emit_names(std::string& out, const json::TableDescription& table, bool received, bool sent) {
    out += "export const " + table.name + "Values = [";
    for (std::size_t i = 0; i < table.names.size(); ++i) {
      out += (i ? ", " : "") + ts_string(table.names[i]);
    }
    out += "] as const;\n";
    out += "export type " + table.name + " = (typeof " + table.name + "Values)[number];\n";
    if (received) {
      out += "export function read" + table.name + "(value: unknown): " + table.name +
             " {\n  return oneOf(value, " + table.name + "Values);\n}\n";
    }
    if (sent) {
      out += "export function write" + table.name + "(value: " + table.name + "): " + table.name +
             " {\n  return value;\n}\n";
    }
  }

  // The reader rejects keys outside the record's key set through only(), then reads every field;
  // the writer builds a fresh object.
  void emit_record(std::string& out, const json::TableDescription& table, bool received,
                   bool sent) {
    out += "export interface " + table.name + " {\n" + members_type(table.fields, "  ") + "}\n";
    if (received) {
      const std::string keys = key_set("k" + table.name + "Keys", keys_of(table.fields));
      out += "\nexport function read" + table.name + "(value: unknown): " + table.name + " {\n" +
             "  const members = only(object(value), " + keys + ");\n  return {\n" +
             members_read(table.fields, "    ") + "  };\n}\n";
    }
    if (sent) {
      out += "\nexport function write" + table.name + "(value: " + table.name + "): " + table.name +
             " {\n  return {\n" + members_write(table.fields, "    ") + "  };\n}\n";
    }
  }

  // Emits a union with one object type per variant, each with the tag property fixed to the
  // variant's name.
  void emit_tagged(std::string& out, const json::TableDescription& table, bool received,
                   bool sent) {
    const std::string tag = property(table.tag_key);
    out += "export type " + table.name + " =\n";
    for (const auto& variant : table.variants) {
      if (variant.fields.empty()) {
        out += "  | { " + tag + ": " + ts_string(variant.name) + " }\n";
      } else {
        out += "  | {\n      " + tag + ": " + ts_string(variant.name) + ";\n" +
               members_type(variant.fields, "      ") + "    }\n";
      }
    }
    // The last variant line ends in a newline, and overwriting that newline with ';' closes the
    // type alias.
    out.back() = ';';
    out += "\n";
    if (received) {
      std::string names = "[";
      for (std::size_t i = 0; i < table.variants.size(); ++i) {
        names += (i ? ", " : "") + ts_string(table.variants[i].name);
      }
      names += "]";
      // The reader dispatches on the tag member and checks each variant's keys, tag included.
      // Unknown tags go to unknownTag along with the list of known names.
      out += "\nexport function read" + table.name + "(value: unknown): " + table.name + " {\n" +
             "  const members = object(value);\n  switch (members[" + ts_string(table.tag_key) +
             "]) {\n";
      for (const auto& variant : table.variants) {
        // For example, table "Shape" with variant "unit_square" gives the constant
        // kShapeUnitSquareKeys.
        const std::string keys = key_set("k" + table.name + capitalized(variant.name) + "Keys",
                                         keys_of(variant.fields, table.tag_key));
        out += "    case " + ts_string(variant.name) + ":\n      only(members, " + keys +
               ");\n      return {\n        " + tag + ": " + ts_string(variant.name) + ",\n" +
               members_read(variant.fields, "        ") + "      };\n";
      }
      out += "    default:\n      return unknownTag(members, " + ts_string(table.tag_key) + ", " +
             names + ");\n  }\n}\n";
    }
    if (sent) {
      out += "\nexport function write" + table.name + "(value: " + table.name + "): " + table.name +
             " {\n  switch (" + access("value", table.tag_key) + ") {\n";
      for (const auto& variant : table.variants) {
        out += "    case " + ts_string(variant.name) + ":\n      return {\n        " + tag + ": " +
               ts_string(variant.name) + ",\n" + members_write(variant.fields, "        ") +
               "      };\n";
      }
      out += "  }\n}\n";
    }
  }

  // For example, {"a", "b"} gives ["a", "b"], and an empty list gives [].
  static std::string string_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + ts_string(items[i]);
    return out + "]";
  }

  // The error codes, and per command its argument, answer reader, events and error codes.
  void emit_commands(std::string& out, const contract::ContractDescription& description,
                     const std::vector<std::string>& response_readers) {
    out += "\n// --- Commands " + std::string(68, '-') + "\n\n";
    out += "// Every code a command error carries.\nexport const errorCodes = " +
           string_list(description.error_codes) + " as const;\n";
    out += "export type ErrorCode = (typeof errorCodes)[number];\n";

    // These sets back the membership checks on each command's errors and events below.
    std::set<std::string> codes(description.error_codes.begin(), description.error_codes.end());
    std::set<std::string> events;
    for (const auto& event : description.events) events.insert(event.name);

    out +=
        "\n// What each command's `request` or `url` argument holds; undefined when it takes "
        "none.\nexport interface CommandRequests {\n";
    // A URL argument is typed as string, a request as its record's type, and anything else as
    // undefined.
    for (const auto& command : description.commands) {
      std::string type = "undefined";
      if (command.argument == contract::Argument::kUrl) type = "string";
      if (command.argument == contract::Argument::kRequest) {
        // Returns at once with the output half written; run then sees error_ and discards it.
        if (!command.request) {
          fail(command.name + " takes a request without a record");
          return;
        }
        type = type_expression(*command.request);
      }
      out += "  " + command.name + ": " + type + ";\n";
    }
    out += "}\n";

    out += "\nexport const Commands = {\n";
    for (std::size_t i = 0; i < description.commands.size(); ++i) {
      const auto& command = description.commands[i];
      for (const auto& code : command.errors) {
        // Unknown codes and events are reported through fail while emission goes on, and run then
        // returns only the first message.
        if (!codes.contains(code)) fail(command.name + " answers the unknown code " + code);
      }
      for (const auto& event : command.events) {
        if (!events.contains(event)) fail(command.name + " pushes the unknown event " + event);
      }
      const char* argument = command.argument == contract::Argument::kRequest ? "\"request\""
                             : command.argument == contract::Argument::kUrl   ? "\"url\""
                                                                              : "null";
      out += "  " + command.name + ": {\n    argument: " + argument +
             ",\n    response: " + response_readers[i] +
             ",\n    events: " + string_list(command.events) +
             ",\n    errors: " + string_list(command.errors) + ",\n  },\n";
    }
    out += "} as const;\n\n";
    // invokeCommand passes the argument under the key "request" or "url", or calls invoke with the
    // name alone, and then reads the answer with the command's response reader.
    out += R"(export type CommandName = keyof typeof Commands;
export type CommandRequest<N extends CommandName> = CommandRequests[N];
export type CommandResponse<N extends CommandName> = ReturnType<(typeof Commands)[N]["response"]>;
export type CommandErrorCode<N extends CommandName> = (typeof Commands)[N]["errors"][number];

// Invokes `name` through `invoke` with its argument in place, and reads the answer strictly.
export async function invokeCommand<N extends CommandName>(
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>,
  name: N,
  ...argument: CommandRequest<N> extends undefined ? [] : [CommandRequest<N>]
): Promise<CommandResponse<N>> {
  const command = Commands[name];
  const args = command.argument === null ? undefined : { [command.argument]: argument[0] };
  const answer = await (args === undefined ? invoke(name) : invoke(name, args));
  return command.response(answer) as CommandResponse<N>;
}
)";
  }

  // Tables by name, holding each table's first-seen description.
  std::map<std::string, json::TableDescription> tables_;
  // Table names in first-seen order; this decides the output order.
  std::vector<std::string> order_;
  // Tables reached from received types; each gets a reader.
  std::set<std::string> received_;
  // Tables reached from sent types; each gets a writer.
  std::set<std::string> sent_;
  // Lines printed after the prelude, in the order they were pushed.
  std::vector<std::string> shared_;
  // Composite reader names already pushed, used to deduplicate them.
  std::set<std::string> shared_names_;
  // The first failure; empty while there has been none.
  std::string error_;
};

}  // namespace

std::expected<std::string, std::string> generate_typescript(
    const contract::ContractDescription& description) {
  // Builds a fresh Generator on every call, so no state carries over between descriptions.
  return Generator().run(description);
}

}  // namespace tarnwick::tools
