# Starts the demo backend on its fixed port, beside the other programs that do.
if(TEST app_setup)
  set_tests_properties(app_setup PROPERTIES RESOURCE_LOCK glimmora_port_5679)
endif()
