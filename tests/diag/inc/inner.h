int b = ;
