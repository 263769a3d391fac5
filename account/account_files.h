#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brindlo {

// The e-mail as the account service compares it: without surrounding white
// space, ASCII letters in lower case.
std::string normalised_email(std::string_view email);

// What names an account's own files: 32 hex digits of the SHA-256 of the
// normalised e-mail. Unlike the safe_email form, two e-mails never share it.
std::string account_file_id(std::string_view email);

// The account's file "{stem}_{id}.json" in folder. A file under the name
// earlier versions gave it ("{stem}_{safe_email}.json") is moved there first,
// when that name can only have been this account's.
std::filesystem::path account_file(const std::filesystem::path& folder, std::string_view stem, std::string_view email);

}  // namespace brindlo
