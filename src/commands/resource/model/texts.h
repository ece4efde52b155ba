// The texts of the Model commands.
#pragma once

#include "commands/resource/entity/entity.h"

namespace vyx::commands::resource::model {

inline constexpr entity::Texts kTexts{
    "model",
    "Add a new Model to the local metadata",
    " # Add a new Model \"Album\" from the collection \"Album\" in the DataConnectorLink \"mypg\"\n"
    "   vyx add model --data-connector-link mypg --name Album\n\t ",
    "Name of the collection to add as Model",
    "model <name>",
    "Update a Model in the local metadata",
    " # Update the Model \"Album\" in the Subgraph \"app\"\n   vyx update model Album\n\t ",
    "Subgraph that contains the Model",
    "collection",
    "collection_name",
};

}  // namespace vyx::commands::resource::model
