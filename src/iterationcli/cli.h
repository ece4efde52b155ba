// The metadata-editing tool's command line. `vyx` carries this tool inside its own file, writes it
// out and runs it to add Models and Commands to a subgraph from a data connector link's stored
// schema (see generate.h for what it writes):
//
//   internal --projectDir DIR --subgraph NAME --sm MANIFEST update dataconnectorlink LINK
//   internal --projectDir DIR --subgraph NAME --sm MANIFEST add model --cl LINK --name COLLECTION
//   internal --projectDir DIR --subgraph NAME --sm MANIFEST add command --cl LINK --name FUNCTION
//   internal --projectDir DIR --subgraph NAME --sm MANIFEST update model MODEL
//   internal --projectDir DIR --subgraph NAME --sm MANIFEST update command COMMAND
//
// DIR is found as `vyx` finds its --dir (a "zorvin.yaml" path, or a directory searched upward);
// MANIFEST names the supergraph manifest to load (empty: the project's default).
// Exit status: 0 on success, 1 on a failure (with a message on standard error), 2 with the usage
// text for any other command line, 3 when the files were written but what was written could not be
// printed (standard output closed).
//
// When the environment names a report file (pkg::iteration::kReportEnv), the tool writes there, within its
// commit (no signal comes between the last rename and the report), "committed" and then the lines
// it prints, one a line: whoever ran it knows what was written however the tool ends after. With
// a report file, exit status 3 comes without a message (the caller says it); without one, the
// lines go to standard error instead.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/fs/seam.h"

namespace vyx::iterationcli {

extern const char kUsage[];

// Runs one command line (the arguments after the program name); returns the exit status. `seam`
// (platform/fs/seam.h; null: none) steps into the run's file operations: the loading of the
// project and the write of the subgraph's files.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const platform::fs::Seam* seam = nullptr);

}  // namespace vyx::iterationcli
