#pragma once

// The exit statuses of the tool and the keeper.
enum ExitStatus {
  kExitSuccess = 0,  // every file written; the keeper: stopped by SIGTERM or SIGINT
  kExitFailure = 2,  // the tool's fatal stop; the keeper: its own means failed, or a usage error
};
