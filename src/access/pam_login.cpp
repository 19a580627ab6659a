/*
 * Checks a system account's password through PAM. pamLogin starts a "login" transaction whose
 * conversation callback, pamConversation, answers prompts from a PamCredentials on pamLogin's
 * stack, which outlives the transaction.
 */
#include "access/pam_login.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr int kMaxMessages = 32;

void discardAnswers(pam_response* answers, int count) {
  for (int i = 0; i < count; ++i) {
    if (char* text = answers[i].resp) {
      explicit_bzero(text, std::strlen(text));
      std::free(text);
    }
  }
  std::free(answers);
}
}  // namespace

int pamConversation(int count, const pam_message** msg, pam_response** resp, void* appdata) {
  // Bounds the calloc size and rejects nonsensical counts before any memory is allocated.
  if (count < 1 || count > kMaxMessages) {
    *resp = nullptr;
    return PAM_CONV_ERR;
  }
  auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  const auto* creds = static_cast<const PamCredentials*>(appdata);
  for (int i = 0; i < count; ++i) {
    const int style = msg[i]->msg_style;
    const std::string* answer = style == PAM_PROMPT_ECHO_OFF ? creds->password : creds->user;
    // Each answer is a malloc'd copy because PAM takes ownership of resp and frees it. A binary
    // prompt leaves copy null and so fails the whole conversation.
    char* copy = style == PAM_BINARY_PROMPT ? nullptr : strdup(answer->c_str());
    if (copy == nullptr) {
      discardAnswers(answers, count);
      *resp = nullptr;
      return PAM_CONV_ERR;
    }
    answers[i].resp = copy;
    answers[i].resp_retcode = 0;
  }
  *resp = answers;
  return PAM_SUCCESS;
}

bool pamLogin(const std::string& user, const std::string& password) {
  // PAM takes C strings: a NUL byte would silently cut the name or password.
  if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos) return false;
  PamCredentials creds{&user, &password};
  const pam_conv conv{pamConversation, &creds};
  pam_handle_t* handle = nullptr;
  if (pam_start("login", user.empty() ? nullptr : user.c_str(), &conv, &handle) != PAM_SUCCESS) return false;
  int status = pam_authenticate(handle, 0);
  // Account checks run only after the password is accepted, and their status decides the result.
  if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle, 0);
  pam_end(handle, status);
  return status == PAM_SUCCESS;
}
