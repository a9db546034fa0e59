// Google sign-in: the loopback listener's three commands. The page does the sign-in
// itself; these only open the redirect address, wait for the browser and close it.
#include "commands/areas.h"
#include "integrations/google_signin.h"

namespace vorda::commands {
namespace {

Answer invoke_google_oauth_start(Call&) {
  auto uri = integrations::google_signin().start();
  if (!uri) return Answer::fail(uri.error());
  return Answer::text(*uri);
}

Answer invoke_google_oauth_wait(Call&) {
  return Answer::from(integrations::google_signin().wait(),
                      [](const integrations::OAuthRedirect& r) { return json::to_text(r); });
}

Answer invoke_google_oauth_cancel(Call&) {
  integrations::google_signin().cancel();
  return Answer::null();
}

// The wait blocks for up to 125 s: it runs on the runtime, so the window's own thread,
// which hands the page's calls over, never stands still meanwhile (and a cancel from the
// page is served at once).
constexpr CommandEntry kAccountCommands[] = {
    {"google_oauth_cancel", invoke_google_oauth_cancel},
    {"google_oauth_start", invoke_google_oauth_start},
    {"google_oauth_wait", invoke_google_oauth_wait, Runs::OnRuntime},
};

}  // namespace

CommandTable account_commands() { return kAccountCommands; }

}  // namespace vorda::commands
