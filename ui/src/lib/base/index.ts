/**
 * The floor of the interface: pieces every area may use, importing no area themselves.
 */
