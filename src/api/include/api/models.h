// The manikin models the library knows, one row each: the target name that selects the model and how its
// decoder and impersonator are made. cuif_init builds a model's objects from its row.
#pragma once

#include <memory>
#include <span>
#include <string>

class CManikinLink;
class CReportDecoder;
class CModelImpersonator;
class CSharedCell;

/// One model. A maker gives nullptr when its object cannot be made (no memory, or the fault table).
struct CModel {
  /// The definition file's TARGET name that selects the model, compared exactly (letter case, length).
  const char* name;
  /// The decoder and the impersonator share a CSharedCell on the link's lock, made first. Such a model
  /// starts only with all three of its objects; a model without a cell starts whatever becomes of its
  /// two, and its impersonator is made even without a decoder.
  bool sharedCell;
  /// The decoder, given the cell (nullptr for a model without one).
  std::unique_ptr<CReportDecoder> (*makeDecoder)(CSharedCell* cell);
  /// The impersonator, given the decoder (perhaps nullptr), the cell and the link it sends through.
  std::unique_ptr<CModelImpersonator> (*makeImpersonator)(CReportDecoder* decoder, CSharedCell* cell,
                                                          CManikinLink* link);
};

/// Every model, in the order their names are tried.
std::span<const CModel> knownModels();
/// The model that the target name selects, or nullptr: a link that decodes nothing and offers no
/// impersonator.
const CModel* findModel(const std::string& targetName);
