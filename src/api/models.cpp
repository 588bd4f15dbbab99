// The table of models. A new model is one row here, beside its decoder in src/decoders and its
// impersonator in src/impersonators (HACKING.md, "Where new things go").
#include "api/models.h"

#include "api/create_object.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"
#include "impersonators/korvan_impersonator.h"
#include "impersonators/pelidor_impersonator.h"

namespace {

// The makers of a row, for models whose objects take the shared cell and for those that do not.
template <class D>
std::unique_ptr<CReportDecoder> decoderWithCell(CSharedCell* cell) {
  return createObject<D>(cell);
}
template <class D>
std::unique_ptr<CReportDecoder> decoderAlone(CSharedCell*) {
  return createObject<D>();
}
template <class I>
std::unique_ptr<CModelImpersonator> impersonatorWithCell(CReportDecoder* decoder, CSharedCell* cell, CManikinLink* link) {
  return createObject<I>(decoder, cell, link);
}
template <class I>
std::unique_ptr<CModelImpersonator> impersonatorAlone(CReportDecoder* decoder, CSharedCell*, CManikinLink* link) {
  return createObject<I>(decoder, link);
}

const CModel MODELS[] = {
    // name     shared cell  decoder                          impersonator
    {"Korvan", true, decoderWithCell<CKorvanDecoder>, impersonatorWithCell<CKorvanImpersonator>},
    {"Pelidor", false, decoderAlone<CPelidorDecoder>, impersonatorAlone<CPelidorImpersonator>},
};

}  // namespace

std::span<const CModel> knownModels() { return MODELS; }

const CModel* findModel(const std::string& targetName) {
  for (const CModel& model : MODELS) {
    if (targetName == model.name) return &model;
  }
  return nullptr;
}
