// System-account password checks through Linux-PAM, service "login".
#pragma once

#include <security/pam_appl.h>

#include <string>

// What the conversation answers with for one login attempt.
struct PamCredentials {
  const std::string* user;
  const std::string* password;
};

// PAM's conversation callback: echo-off prompts get the password, binary
// prompts fail the conversation, every other message gets the user name.
// Message texts are never shown or logged. On failure every answer made so
// far is zeroed and freed and *resp is null.
int pamConversation(int count, const pam_message** msg, pam_response** resp, void* appdata);

// pam_start, pam_authenticate and pam_acct_mgmt; true when all succeed.
// An empty name starts PAM with a null user. pam_end always follows a
// started transaction, with the status of the last call.
bool pamLogin(const std::string& user, const std::string& password);
