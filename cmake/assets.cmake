# Placeholder until the asset generator lands: an empty table.
add_library(glimmora_asset_data INTERFACE)
