// cuifctl serve in a build without an HTTP library: it says so, and why, instead of serving.
#include <cstdio>

#include "cli.h"

namespace cuifctl {

int commandServe(CArgs& args) {
  std::fprintf(args.wantsHelp() ? stdout : stderr,
               "cuifctl serve: not in this build: %s\n", CUIFCTL_SERVE_MISSING);
  return args.wantsHelp() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace cuifctl
