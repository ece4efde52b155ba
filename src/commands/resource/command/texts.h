// The texts of the Command commands.
#pragma once

#include "commands/resource/entity/entity.h"

namespace vyx::commands::resource::command {

inline constexpr entity::Texts kTexts{
    "command",
    "Add a new Command to the local metadata",
    " # Add a new Command \"Login\" from the procedure \"Login\" in the DataConnectorLink \"actions\"\n"
    "   vyx add command --data-connector-link actions --name Login\n\t ",
    "Name of the procedure or function to add as the Command",
    "command <name>",
    "Update a Command in the local metadata",
    " # Update the Command \"Login\"\n   vyx update command Login\n\t ",
    "Subgraph that contains the Command",
    "functionOrProcedure",
    "procedure_name",
};

}  // namespace vyx::commands::resource::command
