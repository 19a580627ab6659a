#include "access/ftp_user_record.h"

#include <rapidjson/document.h>

#include <string>

#include "access/json_member_name.h"
#include "common/json_large_numbers.h"

std::optional<FtpUser> decodeFtpUser(std::string_view json) {
  rapidjson::Document doc;
  // Iterative parsing: deep nesting cannot exhaust a session thread's stack.
  const std::string text = placeLargeNumbers(json).text;  // numbers only need to parse here
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError()) return std::nullopt;
  // The stored form is an object; anything else (null included) is no
  // virtual record, and the name goes to PAM.
  if (!doc.IsObject()) return std::nullopt;
  FtpUser user;
  for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
    const std::string_view name(m->name.GetString(), m->name.GetStringLength());
    std::string* field = jsonMemberNameIs(name, "username")   ? &user.username
                         : jsonMemberNameIs(name, "password") ? &user.password
                         : jsonMemberNameIs(name, "root_dir") ? &user.root_dir
                         : jsonMemberNameIs(name, "owner")    ? &user.owner
                                                              : nullptr;
    if (field != nullptr && !decodeStringMember(m->value, *field)) return std::nullopt;
  }
  return user;
}
