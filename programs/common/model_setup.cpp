// model_setup.cpp - keyword declarations and ephemeris set-up entries shared
// by the programs.
#include "model_setup.hpp"

#include "eop.hpp"
#include "force_model_settings.hpp"
#include "galsat.hpp"
#include "initial_state.hpp"
#include "integrator.hpp"
#include "varlist.hpp"
#include "yarkovsky.hpp"

void declare_model_keywords() {
  vldef("ETMFILE:c");
  icsdef();
  open_eph_def();
  eop_def();
  intpar_def();
}

OpenEphLinks model_links() {
  OpenEphLinks links;
  intpar_driver_links(links.intpar);
  links.intpar.yarko_ini = [](std::string& message) {
    return yarko_ini_tag(force_settings().yrk_tag, message);
  };
  links.gstini = [](int unit, bool j2000, double tref) { gstini(unit, j2000, tref); };
  return links;
}
