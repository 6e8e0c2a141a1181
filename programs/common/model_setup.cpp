// model_setup.cpp - keyword declarations and ephemeris set-up entries shared
// by the programs.
#include "model_setup.hpp"

#include "eop.hpp"
#include "filenames.hpp"
#include "force_model_settings.hpp"
#include "galsat.hpp"
#include "initial_state.hpp"
#include "integrator.hpp"
#include "obscode_mod.hpp"
#include "time_scales.hpp"
#include "varlist.hpp"
#include "yarkovsky.hpp"

void declare_model_keywords() {
  vldef("ETMFILE:c");
  icsdef();
  open_eph_def();
  eop_def();
  intpar_def();
}

void note_model_inputs(bool fit) {
  for (const std::string& name : {pe_file_name(), sb_file_name(), eop_file_name(), etm_file_name(),
                                  gst_file_name()})
    note_input(name);
  // The Yarkovsky table and the a priori file are opened through bnfopn,
  // with these keywords, folders and extensions.
  note_input(bnfname("YRKFILE", "YRKFILE", ".", "yrk"));
  if (fit) note_input(bnfname("APR_SRIFILE", "APR_SRIFILE", "", "sri"));
  for (const std::string& name : obscode_file_names()) note_input(name);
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
