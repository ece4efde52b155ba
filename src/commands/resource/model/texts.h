// The texts of the Model commands.
#pragma once

#include "commands/resource/entity/entity.h"

namespace vyx::commands::resource::model {

inline constexpr entity::Texts kTexts{
    .add_use = "model",
    .add_short = "Add a new Model to the local metadata",
    .add_example =
        " # Add a new Model \"Album\" from the collection \"Album\" in the DataConnectorLink \"mypg\"\n"
        "   vyx add model --data-connector-link mypg --name Album\n\t ",
    .name_usage = "Name of the collection to add as Model",
    .update_use = "model <name>",
    .update_short = "Update a Model in the local metadata",
    .update_example = " # Update the Model \"Album\" in the Subgraph \"app\"\n   vyx update model Album\n\t ",
    .update_subgraph_usage = "Subgraph that contains the Model",
    .kind = "collection",
    .name_field = "collection_name",
};

}  // namespace vyx::commands::resource::model
