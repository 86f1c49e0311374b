// Read-modify-write of organisation objects as JSON documents: only the
// member or owner list changes, so fields this client does not model and
// the resource version travel back to the platform untouched.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::client {
class Interface;
}

namespace tq::cmd::org {

// GET [workspaces/<ws>/]<resource>/<name>.
Result<json::Value> GetDocument(client::Interface& c, const std::string& workspace,
                                const std::string& resource, const std::string& name);

// PUT of the whole document at its name; a stale-object conflict is tried
// again (three attempts in all) with the server's resource version while
// the server copy keeps the same generation.
Result<void> UpdateDocument(client::Interface& c, const std::string& workspace,
                            const std::string& resource, json::Value& doc);

// Whether a subject is the user: kind exactly "User", the name byte for
// byte, no workspace.
bool IsUser(const json::Value& subject, const std::string& user);

// Appends a "User" subject for each user not yet in `list` (compared with
// the list as it grows); true when anything was appended.
bool AddUsers(json::Value& list, const std::vector<std::string>& users);

// Leaves out every entry that is one of the users; true when any was.
bool RemoveUsers(json::Value& list, const std::vector<std::string>& users);

// The document as YAML on `out`.
Result<void> PrintYAML(std::ostream& out, const json::Value& doc);

// Whether an error is a platform answer with this status code.
bool IsStatus(const Error& err, int code);

}  // namespace tq::cmd::org
