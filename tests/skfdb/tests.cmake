# The view database tests open databases made from the dictionary in the product tree.
add_dependencies(skfdb_tests skfdb_dictionary)
