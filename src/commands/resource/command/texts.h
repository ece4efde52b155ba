// The texts of the Command commands.
#pragma once

#include "commands/resource/entity/entity.h"

namespace vyx::commands::resource::command {

inline constexpr entity::Texts kTexts{
    .add_use = "command",
    .add_short = "Add a new Command to the local metadata",
    .add_example =
        " # Add a new Command \"Login\" from the procedure \"Login\" in the DataConnectorLink \"actions\"\n"
        "   vyx add command --data-connector-link actions --name Login\n\t ",
    .name_usage = "Name of the procedure or function to add as the Command",
    .update_use = "command <name>",
    .update_short = "Update a Command in the local metadata",
    .update_example = " # Update the Command \"Login\"\n   vyx update command Login\n\t ",
    .update_subgraph_usage = "Subgraph that contains the Command",
    .kind = "functionOrProcedure",
    .name_field = "procedure_name",
};

}  // namespace vyx::commands::resource::command
