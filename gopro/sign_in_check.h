#pragma once

namespace brindlo {

// What the service said of a sign-in. Only a refusal is a verdict: no
// answer, a time-out, a 5xx or a 429 says nothing about the sign-in itself.
enum class SignInCheck { valid, refused, unanswered };

}  // namespace brindlo
