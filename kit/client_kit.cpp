// libVeyraClientKit.so is made of the client runtime's static libraries, linked whole; its
// exports are listed in kit/veyra_client_kit.map. This file only gives the library a source.
