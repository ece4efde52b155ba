// The texts of the Command commands.
#pragma once

#include "commands/resource/entity/entity.h"

namespace vyx::commands::resource::command {

// Wording that AddCmd and UpdateCmd both hand to the shared entity constructors, so an edit here
// can reach either command. The designated initializers must keep the order in which entity::Texts
// declares its members, and a member left out takes its default value.
inline constexpr entity::Texts kTexts{
    .AddUse = "command",
    .AddShort = "Add a new Command to the local metadata",
    .AddExample =
        " # Add a new Command \"Login\" from the procedure \"Login\" in the DataConnectorLink \"actions\"\n"
        "   vyx add command --data-connector-link actions --name Login\n\t ",
    .NameUsage = "Name of the procedure or function to add as the Command",
    .UpdateUse = "command <name>",
    .UpdateShort = "Update a Command in the local metadata",
    .UpdateExample = " # Update the Command \"Login\"\n   vyx update command Login\n\t ",
    .UpdateSubgraphUsage = "Subgraph that contains the Command",
    .Kind = "functionOrProcedure",
    .NameField = "procedure_name",
};

}  // namespace vyx::commands::resource::command
