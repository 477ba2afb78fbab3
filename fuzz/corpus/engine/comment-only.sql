-- nothing here
/* nor here */