/*
 * Executes parsed templates against a JSON value and returns the text or the first error. Template
 * keeps the trees, functions and options in Impl, and ExecuteTemplate builds a fresh State over
 * them for one run. State walks the tree: Walk handles statements, EvalPipeline feeds each
 * command's result into the next, and the Eval methods below it pass values around as V. Errors,
 * break and continue travel as C++ exceptions and become a Result in ExecuteTemplate. Names are
 * checked against the registered functions at parse time, so Funcs has to run before Parse.
 */
#include "lib/template/template.h"

#include <stdexcept>

#include "lib/template/gofmt.h"
#include "lib/template/parse.h"

namespace tq::tmpl {

using parse::Node;
using parse::NodeType;

namespace {

// Decides what EvalField yields for a key that neither the object nor the field resolver supplies:
// the invalid value, a null, or an error.
enum class MissingKey { kDefault, kZero, kError };

// Nested template calls and parse nesting are bounded so that a recursive
// template ends in an error instead of exhausting the stack.
constexpr int kMaxExecDepth = 1000;

}  // namespace

struct Template::Impl {
  std::string name;
  FuncMap funcs;
  MissingKey missing = MissingKey::kDefault;
  FieldResolver resolver;
  MethodResolver methods;
  parse::TreeSet trees;
};

namespace {

// Allocated once and not freed, so a V::Ref to it stays valid for the life of the process.
const Value& NullValue() {
  static const Value* v = new Value(nullptr);
  return *v;
}

// A reflect.Value: p == nullptr is the invalid (missing) value. `boxed`
// marks values read out of a map or list, whose Go type is interface {}.
struct V {
  const Value* p = nullptr;
  // Keeps alive the value p points at, or the container p points into. It is empty when p is
  // borrowed from the caller's data or from NullValue.
  std::shared_ptr<const Value> own;
  bool boxed = false;

  // Wraps a computed value that has no other owner. The pointer is read before sp is moved into
  // own, since sp is null afterwards.
  static V Of(Value v) {
    auto sp = std::make_shared<const Value>(std::move(v));
    V out;
    out.p = sp.get();
    out.own = std::move(sp);
    return out;
  }
  // Borrows without owning, so the pointed-to value must outlive this V and each Child taken from
  // it.
  static V Ref(const Value* v) {
    V out;
    out.p = v;
    return out;
  }
  bool valid() const { return p != nullptr; }
  // Shares the parent's owner instead of copying the element. An element of a temporary list
  // therefore keeps the whole list alive.
  V Child(const Value& c) const {
    V out;
    out.p = &c;
    out.own = own;
    out.boxed = true;
    return out;
  }
  std::string TypeName() const {
    if (p == nullptr) return "<nil>";
    if (boxed || p->is_null()) return "interface {}";
    return GoTypeName(*p);
  }
};

// Deliberately not a std::exception: the handler around fn.call in EvalCall catches those and
// would rewrap the message.
struct ExecFail {
  std::string msg;
};
// Unwinds through nested Walk calls to the nearest WalkRange. The if and with blocks it passes
// skip their own vars_ cleanup, so WalkRange has to do it.
struct BreakSignal {};
struct ContinueSignal {};

// Decides if, with, and, or. Zero numbers and empty strings, lists and maps are false; the string
// "0" is true because only its length counts.
bool Truth(const V& v) {
  if (!v.valid()) return false;
  const Value& x = *v.p;
  switch (x.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return false;
    case Value::value_t::boolean:
      return x.get<bool>();
    case Value::value_t::number_integer:
      return x.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return x.get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
      return x.get<double>() != 0;
    case Value::value_t::string:
      return !x.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
      return !x.empty();
    case Value::value_t::binary:
      return true;
  }
  return false;
}

const char* ParamTypeName(char p) {
  switch (p) {
    case 's':
      return "string";
    case 'i':
      return "int";
    case 'f':
      return "float64";
    case 'b':
      return "bool";
    default:
      return "interface {}";
  }
}

// State of one template body in execution. A nested template call gets its own State but appends
// to the same output string.
class State {
 public:
  State(const Template::Impl& impl, std::string* out) : impl_(impl), out_(*out) {}

  // Null data becomes the invalid value, so a bare dot prints "<no value>". The data is borrowed
  // and must outlive the run. "$" sits at the bottom of the variable stack and keeps the top-level
  // dot when with or range rebinds it.
  void Run(const std::string& name, const parse::Tree& tree, const Value& data) {
    tmpl_name_ = name;
    V dot = data.is_null() ? V{} : V::Ref(&data);
    vars_.push_back({"$", dot});
    Walk(dot, tree.root.get());
  }

 private:
  // Takes the error position from node_, the node last passed to At. Code that evaluates children
  // and then fails has to call At again, or the message points at the last child.
  [[noreturn]] void Errorf(const std::string& msg) {
    if (node_ == nullptr) throw ExecFail{"template: " + tmpl_name_ + ": " + msg};
    std::string location, context;
    parse::ErrorContext(node_, &location, &context);
    throw ExecFail{"template: " + location + ": executing " + Quote(tmpl_name_) + " at <" +
                   context + ">: " + msg};
  }
  void At(const Node* n) { node_ = n; }

  void Walk(const V& dot, const Node* node) {
    At(node);
    switch (node->type) {
      case NodeType::kAction: {
        auto* a = static_cast<const parse::ActionNode*>(node);
        V val = EvalPipeline(dot, a->pipe.get());
        // A pipeline that declares or assigns prints nothing: {{$x := 1}} only changes vars_.
        if (a->pipe->decl.empty()) PrintValue(node, val);
        return;
      }
      case NodeType::kBreak:
        throw BreakSignal{};
      case NodeType::kContinue:
        throw ContinueSignal{};
      case NodeType::kComment:
        return;
      case NodeType::kIf:
      case NodeType::kWith: {
        auto* b = static_cast<const parse::BranchNode*>(node);
        // Taken before the pipeline runs, so a variable declared in the condition is visible in
        // both branches and dropped at the end.
        size_t mark = vars_.size();
        V val = EvalPipeline(dot, b->pipe.get());
        if (Truth(val)) {
          // Only with rebinds dot, and only in its main branch; its else branch still sees the
          // outer dot.
          Walk(node->type == NodeType::kWith ? val : dot, b->list.get());
        } else if (b->else_list) {
          Walk(dot, b->else_list.get());
        }
        vars_.resize(mark);
        return;
      }
      case NodeType::kList:
        // A list opens no scope of its own. Variables declared here stay on the stack until the
        // enclosing if, with or range truncates it.
        for (const auto& n : static_cast<const parse::ListNode*>(node)->nodes) Walk(dot, n.get());
        return;
      case NodeType::kRange:
        WalkRange(dot, static_cast<const parse::BranchNode*>(node));
        return;
      case NodeType::kTemplate:
        WalkTemplate(dot, static_cast<const parse::TemplateNode*>(node));
        return;
      case NodeType::kText:
        out_ += static_cast<const parse::TextNode*>(node)->text;
        return;
      default:
        Errorf("unknown node: " + node->String());
    }
  }

  void WalkRange(const V& dot, const parse::BranchNode* r) {
    At(r);
    // Two marks are needed: outer drops the loop variables after the loop, while mark, taken after
    // the pipeline has pushed them, keeps them between rounds and drops only what the body
    // declared.
    size_t outer = vars_.size();
    V val = EvalPipeline(dot, r->pipe.get());
    size_t mark = vars_.size();
    auto one = [&](const V& index, const V& elem) -> bool {
      // EvalPipeline pushed the declared variables in order, first bound to the whole collection.
      // For {{range $i, $e := .}} the top entry is $e and the one below is $i; with a single
      // variable the top entry is the element.
      if (!r->pipe->decl.empty()) vars_[vars_.size() - 1].second = elem;
      if (r->pipe->decl.size() > 1) vars_[vars_.size() - 2].second = index;
      // Continue falls through to the common cleanup, whereas break cleans up and returns false to
      // stop the loop. Either may arrive with body variables still on the stack.
      try {
        Walk(elem, r->list.get());
      } catch (const ContinueSignal&) {
      } catch (const BreakSignal&) {
        vars_.resize(mark);
        return false;
      }
      vars_.resize(mark);
      return true;
    };
    bool ran = false;
    if (val.valid() && val.p->is_array()) {
      if (!val.p->empty()) {
        ran = true;
        for (size_t i = 0; i < val.p->size(); ++i) {
          // Child shares ownership with val, so a variable holding the element stays usable after
          // the list itself is gone.
          if (!one(V::Of(Value(static_cast<std::int64_t>(i))), val.Child((*val.p)[i]))) break;
        }
      }
    } else if (val.valid() && val.p->is_object()) {
      if (!val.p->empty()) {
        ran = true;
        for (auto it = val.p->begin(); it != val.p->end(); ++it) {
          if (!one(V::Of(Value(it.key())), val.Child(it.value()))) break;
        }
      }
    } else if (val.valid() && !val.p->is_null()) {
      Errorf("range can't iterate over " + FormatValue(*val.p));
    }
    // Runs for an empty, null or missing collection. The loop variables are still in scope here,
    // bound to the pipeline's value.
    if (!ran && r->else_list) Walk(dot, r->else_list.get());
    vars_.resize(outer);
  }

  void WalkTemplate(const V& dot, const parse::TemplateNode* t) {
    At(t);
    auto it = impl_.trees.find(t->name);
    if (it == impl_.trees.end() || !it->second->root)
      Errorf("template " + Quote(t->name) + " not defined");
    // The top State has depth 0 and each call adds one, so 1000 nested calls are accepted and the
    // next one fails.
    if (depth_ >= kMaxExecDepth)
      Errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
    // Without an argument the pipe is null and the called template runs with an invalid dot.
    V newdot = EvalPipeline(dot, t->pipe.get());
    // The callee starts with an empty variable stack, so it sees its own "$" but none of the
    // caller's variables.
    State inner(impl_, &out_);
    inner.depth_ = depth_ + 1;
    inner.tmpl_name_ = t->name;
    inner.vars_.push_back({"$", newdot});
    inner.Walk(newdot, it->second->root.get());
  }

  void PrintValue(const Node* n, const V& v) {
    At(n);
    if (!v.valid()) {
      out_ += "<no value>";
      return;
    }
    out_ += FormatValue(*v.p);
  }

  // Runs the commands left to right and binds the last result to the declared variables. The
  // optional separates "nothing piped" from "a missing value piped": the latter still counts as an
  // argument to the next command.
  V EvalPipeline(const V& dot, const parse::PipeNode* pipe) {
    if (pipe == nullptr) return V{};
    At(pipe);
    std::optional<V> value;
    for (const auto& cmd : pipe->cmds) {
      V r = EvalCommand(dot, cmd.get(), value);
      // An interface value is unwrapped: nil becomes the invalid value.
      if (r.valid() && r.p->is_null()) r = V{};
      // From here on type names in errors are concrete, such as float64 rather than "interface
      // {}".
      r.boxed = false;
      value = std::move(r);
    }
    V result = value.value_or(V{});
    // Binding comes after evaluation, so in {{$x := $x}} the right-hand side reads the earlier $x.
    for (const auto& var : pipe->decl) {
      if (pipe->is_assign) {
        SetVar(var->ident[0], result);
      } else {
        vars_.push_back({var->ident[0], result});
      }
    }
    return result;
  }

  // Changes the innermost variable of that name in place, so the new value outlives the current
  // block: after {{$x := 1}}{{if true}}{{$x = 2}}{{end}}, $x is 2.
  void SetVar(const std::string& name, const V& value) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) {
        it->second = value;
        return;
      }
    }
    Errorf("undefined variable: " + name);
  }

  V VarValue(const std::string& name) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    Errorf("undefined variable: " + name);
  }

  // args[0] is the command word itself, so more than one entry means a real argument was given.
  void NotAFunction(const std::vector<parse::NodePtr>& args, const std::optional<V>& final) {
    if (args.size() > 1 || final)
      Errorf("can't give argument to non-function " + args[0]->String());
  }

  V EvalCommand(const V& dot, const parse::CommandNode* cmd, const std::optional<V>& final) {
    const Node* first = cmd->args[0].get();
    // These kinds handle arguments themselves or check for them separately. Literals and dot fall
    // to the second switch, after one shared check that they were given none.
    switch (first->type) {
      case NodeType::kField:
        return EvalFieldNode(dot, static_cast<const parse::FieldNode*>(first), cmd->args, final);
      case NodeType::kChain:
        return EvalChainNode(dot, static_cast<const parse::ChainNode*>(first), cmd->args, final);
      case NodeType::kIdentifier:
        return EvalFunction(dot, static_cast<const parse::IdentifierNode*>(first), cmd, cmd->args,
                            final);
      case NodeType::kPipe:
        NotAFunction(cmd->args, final);
        return EvalPipeline(dot, static_cast<const parse::PipeNode*>(first));
      case NodeType::kVariable:
        return EvalVariableNode(dot, static_cast<const parse::VariableNode*>(first), cmd->args,
                                final);
      default:
        break;
    }
    At(first);
    NotAFunction(cmd->args, final);
    switch (first->type) {
      case NodeType::kBool:
        return V::Of(Value(static_cast<const parse::BoolNode*>(first)->value));
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        Errorf("nil is not a command");
      case NodeType::kNumber:
        return IdealConstant(static_cast<const parse::NumberNode*>(first));
      case NodeType::kString:
        return V::Of(Value(static_cast<const parse::StringNode*>(first)->text));
      default:
        break;
    }
    Errorf("can't evaluate command " + Quote(first->String()));
  }

  // Picks int or float from how the literal is spelled, where no parameter type decides. 1 gives
  // an integer and 1.0 a float.
  V IdealConstant(const parse::NumberNode* n) {
    At(n);
    // An e in a hex literal is a digit, not an exponent: 0x1e must stay the integer 30. A p does
    // mark an exponent, so 0x1p4 is a float.
    bool hex_int = n->text.size() > 2 && n->text[0] == '0' &&
                   (n->text[1] == 'x' || n->text[1] == 'X') &&
                   n->text.find_first_of("pP") == std::string::npos;
    if (n->is_float && !hex_int && !n->is_char &&
        n->text.find_first_of(".eEpP") != std::string::npos) {
      return V::Of(Value(n->float64));
    }
    if (n->is_int) return V::Of(Value(n->int64));
    // Integers are int64 here, so 9223372036854775808, one past the maximum, is rejected rather
    // than wrapped.
    if (n->is_uint) Errorf(n->text + " overflows int");
    return V{};
  }

  V EvalFieldNode(const V& dot, const parse::FieldNode* f, const std::vector<parse::NodePtr>& args,
                  const std::optional<V>& final) {
    At(f);
    return EvalFieldChain(dot, dot, f, f->ident, args, final);
  }

  V EvalChainNode(const V& dot, const parse::ChainNode* c, const std::vector<parse::NodePtr>& args,
                  const std::optional<V>& final) {
    At(c);
    if (c->node->type == NodeType::kNil)
      Errorf("indirection through explicit nil in " + c->String());
    V pipe = EvalArg(dot, 'a', c->node.get(), true);
    return EvalFieldChain(dot, pipe, c, c->field, args, final);
  }

  V EvalVariableNode(const V& dot, const parse::VariableNode* v,
                     const std::vector<parse::NodePtr>& args, const std::optional<V>& final) {
    At(v);
    V value = VarValue(v->ident[0]);
    if (v->ident.size() == 1) {
      NotAFunction(args, final);
      return value;
    }
    // ident[0] is the variable name and the rest are fields: $x.a.b looks up a, then b, starting
    // from the value of $x.
    std::vector<std::string> rest(v->ident.begin() + 1, v->ident.end());
    return EvalFieldChain(dot, value, v, rest, args, final);
  }

  V EvalFieldChain(const V& /*dot*/, V receiver, const Node* node,
                   const std::vector<std::string>& ident, const std::vector<parse::NodePtr>& args,
                   const std::optional<V>& final) {
    static const std::vector<parse::NodePtr> kNoArgs;
    // Arguments belong to the last name only: in .a.b 1, a is a plain lookup and b receives the 1.
    // ident must not be empty.
    for (size_t i = 0; i + 1 < ident.size(); ++i)
      receiver = EvalField(ident[i], node, kNoArgs, std::nullopt, receiver);
    return EvalField(ident.back(), node, args, final, receiver);
  }

  V EvalField(const std::string& name, const Node* node, const std::vector<parse::NodePtr>& args,
              const std::optional<V>& final, const V& receiver) {
    (void)node;
    // A missing value stays missing down the chain, so .a.b.c prints "<no value>" when a is
    // absent, unless missingkey=error is set.
    if (!receiver.valid()) {
      if (impl_.missing == MissingKey::kError) Errorf("nil data; no entry for key " + Quote(name));
      return V{};
    }
    const Value& r = *receiver.p;
    // Reached when a chain steps through a stored null: with {"a": null}, .a.b fails here. (.a).b
    // does not, because the inner pipeline turns null into the missing value.
    if (r.is_null()) Errorf("nil pointer evaluating " + receiver.TypeName() + "." + name);
    bool has_args = args.size() > 1 || final.has_value();
    // An existing key wins over a method of the same name unless arguments are given, since a map
    // entry cannot take them.
    if (impl_.methods && (has_args || !r.is_object() || !r.contains(name))) {
      if (auto m = impl_.methods(r, name)) {
        return EvalCall(receiver, *m, node, name, args, final);
      }
    }
    if (r.is_object()) {
      if (has_args) Errorf(name + " is not a method but has arguments");
      auto it = r.find(name);
      if (it != r.end()) return receiver.Child(*it);
      // Asked only after the exact name failed, so a real "Spec" key takes precedence over its
      // alias "spec".
      if (impl_.resolver) {
        if (auto alt = impl_.resolver(name)) {
          // An empty alias stands for the object itself, so the next name in the chain is looked
          // up on the same receiver.
          if (alt->empty()) return receiver;
          auto it2 = r.find(*alt);
          if (it2 != r.end()) return receiver.Child(*it2);
        }
      }
      switch (impl_.missing) {
        case MissingKey::kDefault:
          return V{};
        case MissingKey::kZero:
          // Prints like the default, since EvalPipeline turns null into the missing value. It
          // differs inside a chain, where the next field fails as a nil pointer instead of staying
          // missing.
          return V::Ref(&NullValue());
        case MissingKey::kError:
          Errorf("map has no entry for key " + Quote(name));
      }
    }
    Errorf("can't evaluate field " + name + " in type " + receiver.TypeName());
  }

  // Registered functions shadow built-ins. The pointer refers into the map and must not be kept
  // across a change to it.
  const Function* FindFunction(std::string_view name) {
    auto it = impl_.funcs.find(name);
    if (it != impl_.funcs.end()) return &it->second;
    const auto& b = Builtins();
    auto bt = b.find(name);
    if (bt != b.end()) return &bt->second;
    return nullptr;
  }

  V EvalFunction(const V& dot, const parse::IdentifierNode* node, const Node* cmd,
                 const std::vector<parse::NodePtr>& args, const std::optional<V>& final) {
    At(node);
    const Function* fn = FindFunction(node->ident);
    if (fn == nullptr) Errorf(Quote(node->ident) + " is not a defined function");
    return EvalCall(dot, *fn, cmd, node->ident, args, final);
  }

  // Checks the argument count, evaluates and type-checks the arguments, then calls. all_args[0] is
  // the function word and is not counted; a piped value, if present, becomes the last argument.
  V EvalCall(const V& dot, const Function& fn, const Node* node, const std::string& name,
             const std::vector<parse::NodePtr>& all_args, const std::optional<V>& final) {
    size_t nargs = all_args.empty() ? 0 : all_args.size() - 1;
    auto arg_node = [&](size_t i) { return all_args[i + 1].get(); };
    std::string params = fn.params;
    bool variadic = !params.empty() && params.back() == '*';
    if (variadic) params.pop_back();
    size_t num_in = nargs + (final ? 1 : 0);
    size_t num_fixed = nargs;
    // With params "sa*" the star is dropped and one parameter is fixed. A call with three
    // arguments then checks them as s, a, a, and one with a single argument is still accepted.
    if (variadic) {
      num_fixed = params.size() - 1;
      if (num_in < num_fixed) {
        Errorf("wrong number of args for " + name + ": want at least " +
               std::to_string(params.size() - 1) + " got " + std::to_string(nargs));
      }
    } else if (num_in != params.size()) {
      Errorf("wrong number of args for " + name + ": want " + std::to_string(params.size()) +
             " got " + std::to_string(num_in));
    }
    // Handled here because later arguments must not be evaluated once the result is known. or 0 ""
    // 5 7 stops at 5, and and stops at its first false value. If no argument decides, the last one
    // is returned, or the piped value when there is one.
    if (fn.special == 1 || fn.special == 2) {
      bool is_or = fn.special == 2;
      V v;
      for (size_t i = 0; i < nargs; ++i) {
        v = EvalArg(dot, 'a', arg_node(i), true);
        if (Truth(v) == is_or) return v;
      }
      if (final) v = *final;
      return v;
    }
    auto param_at = [&](size_t i) {
      return i < num_fixed || !variadic ? params[i] : params.back();
    };
    std::vector<Value> argv;
    argv.reserve(num_in);
    for (size_t i = 0; i < nargs; ++i) {
      V a = EvalArg(dot, param_at(i), arg_node(i), false);
      // Functions take plain JSON values, so a missing value reaches them as null.
      argv.push_back(a.valid() ? *a.p : Value(nullptr));
    }
    if (final) {
      // The piped value sits at index num_in - 1. In a variadic call that may still be a fixed
      // parameter, otherwise the repeated last kind applies.
      char t = variadic ? (num_in - 1 < num_fixed ? params[num_in - 1] : params.back())
                        : params[num_in - 1];
      V a = ValidateType(*final, t);
      argv.push_back(a.valid() ? *a.p : Value(nullptr));
    }
    Result<Value> res = Error("");
    // Standard exceptions thrown by the function, such as JSON type errors, are reported as a
    // failed call instead of ending the run with a bare message.
    try {
      res = fn.call(argv);
    } catch (const std::exception& e) {
      res = Error(e.what());
    }
    if (!res) {
      // Evaluating the arguments moved node_, so it is set back to the call before reporting.
      At(node);
      Errorf("error calling " + name + ": " + res.error().Text());
    }
    V result = V::Of(std::move(res).value());
    // Go maps are references: a function that changes the map it is given
    // ("set", "unset", "merge") changes what a variable holding it sees.
    if (fn.special == 3 && nargs > 0 && arg_node(0)->type == NodeType::kVariable) {
      auto* var = static_cast<const parse::VariableNode*>(arg_node(0));
      if (var->ident.size() == 1 && result.p->is_object()) SetVar(var->ident[0], result);
    }
    return result;
  }

  // Checks without converting, so an integer value is refused for a float64 parameter. A missing
  // value passes only for kind a.
  V ValidateType(const V& value, char t) {
    if (!value.valid()) {
      if (t == 'a') return V{};
      Errorf(std::string("invalid value; expected ") + ParamTypeName(t));
    }
    const Value& x = *value.p;
    bool ok = true;
    switch (t) {
      case 's':
        ok = x.is_string();
        break;
      case 'i':
        ok = x.is_number_integer();
        break;
      case 'f':
        ok = x.is_number_float();
        break;
      case 'b':
        ok = x.is_boolean();
        break;
      default:
        break;
    }
    if (!ok) {
      std::string got = x.is_null() ? "interface {}" : GoTypeName(x);
      Errorf(std::string("wrong type for value; expected ") + ParamTypeName(t) + "; got " + got);
    }
    return value;
  }

  // raw: the and/or and chain forms, which take the value as it is.
  V EvalArg(const V& dot, char t, const Node* n, bool raw) {
    At(n);
    static const std::vector<parse::NodePtr> kNoArgs;
    // Raw callers do their own truth test or field lookup and must also accept missing or null
    // values, so the type check is skipped for them.
    auto check = [&](const V& v) { return raw ? v : ValidateType(v, t); };
    switch (n->type) {
      case NodeType::kDot:
        return check(dot);
      case NodeType::kNil:
        if (t == 'a') return V::Ref(&NullValue());
        Errorf(std::string("cannot assign nil to ") + ParamTypeName(t));
      case NodeType::kField: {
        return check(EvalFieldChain(dot, dot, n, static_cast<const parse::FieldNode*>(n)->ident,
                                    kNoArgs, std::nullopt));
      }
      case NodeType::kVariable:
        return check(EvalVariableNode(dot, static_cast<const parse::VariableNode*>(n), kNoArgs,
                                      std::nullopt));
      case NodeType::kPipe:
        return check(EvalPipeline(dot, static_cast<const parse::PipeNode*>(n)));
      case NodeType::kIdentifier: {
        auto* id = static_cast<const parse::IdentifierNode*>(n);
        const Function* fn = FindFunction(id->ident);
        if (fn == nullptr) Errorf(Quote(id->ident) + " is not a defined function");
        // A bare function name used as an argument is called with no arguments; passing some
        // requires parentheses, which arrive as a kPipe node.
        return check(EvalCall(dot, *fn, n, id->ident, kNoArgs, std::nullopt));
      }
      case NodeType::kChain:
        return check(
            EvalChainNode(dot, static_cast<const parse::ChainNode*>(n), kNoArgs, std::nullopt));
      default:
        break;
    }
    // Only literals are left. The parameter kind decides how one is read, so a number is accepted
    // as float64 whenever the parser marked it is_float, however it was spelled.
    switch (t) {
      case 'b':
        if (n->type == NodeType::kBool)
          return V::Of(Value(static_cast<const parse::BoolNode*>(n)->value));
        Errorf("expected bool; found " + n->String());
      case 'f':
        if (n->type == NodeType::kNumber && static_cast<const parse::NumberNode*>(n)->is_float) {
          return V::Of(Value(static_cast<const parse::NumberNode*>(n)->float64));
        }
        Errorf("expected float; found " + n->String());
      case 'i':
        if (n->type == NodeType::kNumber && static_cast<const parse::NumberNode*>(n)->is_int) {
          return V::Of(Value(static_cast<const parse::NumberNode*>(n)->int64));
        }
        Errorf("expected integer; found " + n->String());
      case 's':
        if (n->type == NodeType::kString)
          return V::Of(Value(static_cast<const parse::StringNode*>(n)->text));
        Errorf("expected string; found " + n->String());
      default:
        break;
    }
    // Reached for kind a, where the literal keeps its natural type.
    switch (n->type) {
      case NodeType::kBool:
        return V::Of(Value(static_cast<const parse::BoolNode*>(n)->value));
      case NodeType::kNumber:
        return IdealConstant(static_cast<const parse::NumberNode*>(n));
      case NodeType::kString:
        return V::Of(Value(static_cast<const parse::StringNode*>(n)->text));
      default:
        break;
    }
    Errorf("can't handle " + n->String() + " for arg of type " + ParamTypeName(t));
  }

  const Template::Impl& impl_;
  std::string& out_;
  std::string tmpl_name_;
  const Node* node_ = nullptr;
  // Scope stack, innermost last. Lookups go from the back, so an inner declaration hides an outer
  // one, and blocks end by truncating to a saved size.
  std::vector<std::pair<std::string, V>> vars_;
  int depth_ = 0;
};

}  // namespace

Template::Template(std::string name) : impl_(std::make_shared<Impl>()) {
  impl_->name = std::move(name);
}
Template::~Template() = default;
// Copies the whole Impl, so later Funcs, Option or Parse calls on one template do not show up in
// the other.
Template::Template(const Template& o) : impl_(std::make_shared<Impl>(*o.impl_)) {}
Template& Template::operator=(const Template& o) {
  if (this != &o) impl_ = std::make_shared<Impl>(*o.impl_);
  return *this;
}
// Leaves the source with a null impl_. It may then only be destroyed or assigned to, as the other
// members dereference the pointer.
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;

const std::string& Template::Name() const { return impl_->name; }

// Execution looks functions up by name again, so replacing one also affects templates parsed
// earlier.
Template& Template::Funcs(const FuncMap& funcs) {
  for (const auto& [k, v] : funcs) impl_->funcs[k] = v;
  return *this;
}

Result<void> Template::Option(std::string_view option) {
  if (option.empty()) return Error("empty option string");
  size_t eq = option.find('=');
  // For "missingkey=zero" the sign is at index 10 and the value is "zero". An unknown name or
  // value falls through to the error below and leaves the setting unchanged.
  if (eq != std::string_view::npos && option.substr(0, eq) == "missingkey") {
    std::string_view v = option.substr(eq + 1);
    if (v == "invalid" || v == "default") {
      impl_->missing = MissingKey::kDefault;
      return Ok();
    }
    if (v == "zero") {
      impl_->missing = MissingKey::kZero;
      return Ok();
    }
    if (v == "error") {
      impl_->missing = MissingKey::kError;
      return Ok();
    }
  }
  return Errorf("unrecognized option: {}", option);
}

Template& Template::FieldNames(FieldResolver resolver) {
  impl_->resolver = std::move(resolver);
  return *this;
}

Template& Template::Methods(MethodResolver resolver) {
  impl_->methods = std::move(resolver);
  return *this;
}

Result<void> Template::ParseNamed(const std::string& name, std::string_view text) {
  auto has = [this](std::string_view fn) {
    return impl_->funcs.find(fn) != impl_->funcs.end() || Builtins().find(fn) != Builtins().end();
  };
  // Each parse has its own set, as in Go: a later file may redefine a
  // template, but an empty body never replaces one.
  parse::TreeSet fresh;
  // Parsing fills only the fresh set, so a failed parse leaves the existing templates untouched.
  TQ_TRY(parse::Parse(name, text, has, &fresh));
  for (auto& [n, tree] : fresh) {
    auto it = impl_->trees.find(n);
    // An empty tree is still stored when the name is new, which makes Defined return true for it.
    if (it != impl_->trees.end() && parse::IsEmptyTree(tree->root.get())) continue;
    impl_->trees[n] = tree;
  }
  return Ok();
}

Result<void> Template::Parse(std::string_view text) {
  auto has = [this](std::string_view name) {
    return impl_->funcs.find(name) != impl_->funcs.end() ||
           Builtins().find(name) != Builtins().end();
  };
  // Parses straight into the shared set, unlike ParseNamed, so the parser itself sees the
  // templates already defined.
  return parse::Parse(impl_->name, text, has, &impl_->trees);
}

// Each call uses its own State and output string and does not modify Impl. On failure the text
// produced so far is discarded and only the error is returned.
Result<std::string> Template::ExecuteTemplate(std::string_view name, const Value& data) const {
  auto it = impl_->trees.find(name);
  if (it == impl_->trees.end()) {
    // The template's own name gets a separate message, because here it exists but has no body yet.
    if (name == impl_->name) {
      return Errorf("template: {}: {} is an incomplete or empty template", impl_->name,
                    Quote(impl_->name));
    }
    return Errorf("template: no template {} associated with template {}", Quote(name),
                  Quote(impl_->name));
  }
  std::string out;
  out.reserve(256);
  State st(*impl_, &out);
  try {
    st.Run(std::string(name), *it->second, data);
  } catch (const ExecFail& f) {
    return Error(f.msg);
  } catch (const BreakSignal&) {
    return Error("template: " + std::string(name) + ": break outside range");
  } catch (const ContinueSignal&) {
    return Error("template: " + std::string(name) + ": continue outside range");
  } catch (const std::exception& e) {
    return Errorf("template: {}: {}", name, e.what());
  }
  return out;
}

Result<std::string> Template::Execute(const Value& data) const {
  return ExecuteTemplate(impl_->name, data);
}

bool Template::Defined(std::string_view name) const { return impl_->trees.count(name) > 0; }

FieldResolver GoFieldNames() {
  return [](std::string_view field) -> std::optional<std::string> {
    // Names that do not start with an ASCII capital have no alias, so the lookup goes on to the
    // missing-key rule.
    if (field.empty() || field[0] < 'A' || field[0] > 'Z') return std::nullopt;
    if (field == "ObjectMeta") return std::string("metadata");
    if (field == "TypeMeta") return std::string();
    std::string key(field);
    // Only the first letter changes: "HostIP" becomes "hostIP", and "APIVersion" becomes
    // "aPIVersion".
    key[0] = static_cast<char>(key[0] - 'A' + 'a');
    return key;
  };
}

}  // namespace tq::tmpl
