// The patch every patch fuzz seed starts from: each member, and a material sub-block with
// slot and colour members on a row that has those slots.
#pragma once
#include <vector>

#include "graphwriter.h"

namespace fuzzseed {

inline graphwriter::LeBytes full_patch() {
  namespace gw = graphwriter;
  return gw::patch(
      {gw::pfxy({}), gw::pfcn({}), gw::pfvc({}), gw::pflo(), gw::pftw(), gw::pfdi(),
       gw::pfmt(gw::material(5, {"a", "b", "c"}), {gw::pm_slot("PMNC", std::vector<float>(27, 1.0f)),
                                                    gw::pm_slot("PMD1", std::vector<float>(18, 2.0f)),
                                                    gw::pmv1({}), gw::pmv0(1, 2, 3)})});
}

}  // namespace fuzzseed
