// A build without a line-editing library: the interactive run reads plain console input.
#include "lineedit.h"

namespace cuifctl {

std::unique_ptr<CLineEditor> openLineEditor(const std::string& prompt, CLineEditor::Completer, std::string&) {
  return openPlainLineEditor(prompt);
}

}  // namespace cuifctl
