#include "nfa_models.h"

#include "text.h"

namespace sim::nfa {
namespace {

// The N897x answer with a blank before the model; the N8972A has neither resolution bandwidths
// nor averaging modes. The N8976A is a later model of the same line.
const std::vector<NfaModel> kModels = {
    {"n8972a", Family::n897x, "Agilent Technologies, N8972A,MY43330101,A.05.01", 10e6, 1.5e9, false, false},
    {"n8973a", Family::n897x, "Agilent Technologies, N8973A,MY43330102,A.05.01", 10e6, 3.0e9, true, true},
    {"n8974a", Family::n897x, "Agilent Technologies, N8974A,MY43330103,A.05.01", 10e6, 6.7e9, true, true},
    {"n8975a", Family::n897x, "Agilent Technologies, N8975A,MY43330104,A.05.01", 10e6, 26.5e9, true, true},
    {"n8976a", Family::n897x, "Agilent Technologies, N8976A,MY49350101,A.01.02", 10e6, 26.5e9, true, true},
    {"e4440a", Family::e444x, "Agilent Technologies,E4440A,MY44303301,A.11.21", 3.0, 26.5e9, true, true},
    {"e4443a", Family::e444x, "Agilent Technologies,E4443A,MY44303302,A.11.21", 3.0, 6.7e9, true, true},
    {"e4445a", Family::e444x, "Agilent Technologies,E4445A,MY44303303,A.11.21", 3.0, 13.2e9, true, true},
    {"e4446a", Family::e444x, "Agilent Technologies,E4446A,MY44303304,A.11.21", 3.0, 44.0e9, true, true},
    {"e4447a", Family::e444x, "Agilent Technologies,E4447A,MY44303305,A.11.21", 3.0, 42.98e9, true, true},
    {"e4448a", Family::e444x, "Agilent Technologies,E4448A,MY44303306,A.11.21", 3.0, 50.0e9, true, true},
};

}  // namespace

const std::vector<NfaModel>& nfa_models() { return kModels; }

const NfaModel* find_nfa_model(std::string_view key) {
  for (const NfaModel& m : kModels)
    if (platform::text::iequal(m.key, key)) return &m;
  return nullptr;
}

}  // namespace sim::nfa
