// Step 10: the optional user, both passwords and the sudoers drop-in.

#include <filesystem>
#include <string>

#include "executor/installer.h"
#include "support/secret.h"

namespace executor {

void Installer::configure_accounts() {
  const std::optional<std::string>& user = request.plan.system.user_name;
  const std::string root = argument(TargetPath());
  if (user) {
    runner.run("chroot", {root, "/usr/bin/useradd", "-m", "-G", "wheel", "-s", "/bin/zsh", *user});
  }

  {
    // The only copy of the passwords outside the request: wiped over its
    // whole capacity when this block ends, whether chpasswd succeeded or not.
    support::Secret input;
    input.append("root:");
    input.append(request.credentials.root_password.view());
    input.append("\n");
    if (user) {
      input.append(*user);
      input.append(":");
      input.append(request.credentials.user_password.view());
      input.append("\n");
    }
    runner.run_inner("chroot", {root, "/usr/bin/chpasswd"}, input.view(), true);
  }

  if (!request.grant_sudo || !user) {
    return;
  }
  // sudo's includedir skips every file whose name holds a dot (or ends in
  // "~"), so the drop-in's name has neither: a "10-<user>.conf" would be
  // checked by visudo and then silently ignored, leaving the user without
  // the rights the operator granted.
  const std::string drop_in = "etc/sudoers.d/10-" + *user;
  create_dir(TargetPath("etc/sudoers.d"), 0750);
  write_file(TargetPath(drop_in), *user + " ALL=(ALL:ALL) ALL\n", 0440);
  runner.run("chroot", {root, "/usr/bin/visudo", "-cf", "/" + drop_in});
}

}  // namespace executor
