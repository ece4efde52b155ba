// The texts of the Model commands.
#pragma once

#include "commands/resource/entity/entity.h"

namespace vyx::commands::resource::model {

// The initializers must keep the order of the fields in Texts, and a field left out would be a
// null pointer. The strings are literals, so the copies of this struct in the run hooks stay valid
// for the whole process.
inline constexpr entity::Texts kTexts{
    .AddUse = "model",
    .AddShort = "Add a new Model to the local metadata",
    .AddExample =
        " # Add a new Model \"Album\" from the collection \"Album\" in the DataConnectorLink \"mypg\"\n"
        "   vyx add model --data-connector-link mypg --name Album\n\t ",
    .NameUsage = "Name of the collection to add as Model",
    .UpdateUse = "model <name>",
    .UpdateShort = "Update a Model in the local metadata",
    .UpdateExample = " # Update the Model \"Album\" in the Subgraph \"app\"\n   vyx update model Album\n\t ",
    .UpdateSubgraphUsage = "Subgraph that contains the Model",
    .Kind = "collection",
    .NameField = "collection_name",
};

}  // namespace vyx::commands::resource::model
